/*
 * Maps the shared word once in open; from then on note stores each id there, and without a mapping
 * it sends the id over the socket as a Taken answer.
 */
#include "takennote.h"

#include "picturefile/picturewire.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void TakenNote::open(int fd)
{
    constexpr int Seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    struct stat st{};
    // The seals must match exactly; a descriptor with one more or one fewer is left untouched and
    // open.
    if (::fcntl(fd, F_GET_SEALS) != Seals || ::fstat(fd, &st) != 0 || st.st_size < off_t(sizeof(quint32)))
        return;
    void* at = ::mmap(nullptr, sizeof(quint32), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED)
        return;
    ::close(fd);
    m_word = static_cast<quint32*>(at);
}

bool TakenNote::note(int socket, quint32 id)
{
    if (m_word) {
        __atomic_store_n(m_word, id, __ATOMIC_RELEASE);
        return true;
    }
    picturewire::Answer taken;
    taken.id = id;
    taken.outcome = picturewire::Outcome::Taken;
    return picturewire::send(socket, picturewire::encode(taken));
}

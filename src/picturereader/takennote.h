#pragma once
// Where this reader notes the request it takes, before it opens the file:
// should the reader end while it works on the request, the program then
// knows the file was under way. The note goes in the word of memory the
// program passed (its TakenWord); a reader started without one says it in
// a packet instead.

#include <QtGlobal>

class TakenNote
{
public:
    // Takes descriptor `fd` as the word's memory when it is one: memory
    // sealed as the program seals it, nothing else (whatever else a
    // descriptor of that number is, it is not written into). The
    // descriptor is closed once mapped.
    void open(int fd);
    // Notes request `id` as taken; false when the program is gone.
    bool note(int socket, quint32 id);

private:
    quint32* m_word = nullptr;
};

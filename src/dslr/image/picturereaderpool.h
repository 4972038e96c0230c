#pragma once
// The picture readers that serve the program's reads of single files (the
// viewer, the EXIF panel, the ghost picture, the ramping sample, GPS
// tagging): a few readers, each started on first use and kept, lent to one
// caller at a time. The thumbnail loader keeps readers of its own, so a
// gallery full of files never holds the viewer back. A reader waiting on a
// file system that stopped answering stays lent until the hang limit: when
// every reader has been lent a while, another is added (up to MostReaders),
// so the next picture does not wait behind it.

#include "image/picturereader.h"

#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <vector>

class PictureReaderPool
{
public:
    static constexpr int Readers = 2;
    static constexpr int MostReaders = 6;
    // How long a caller waits for a lent reader before one is added.
    static constexpr int AddAfterMs = 1'000;

    static PictureReaderPool& shared();

    // Runs `use` with a reader no one else is using, waiting while all are
    // lent.
    template <class Use>
    auto with(Use use)
    {
        struct Lease
        {
            PictureReaderPool& pool;
            PictureReader* reader;
            ~Lease() { pool.giveBack(reader); }
        } lease{*this, take()};
        return use(*lease.reader);
    }

private:
    PictureReaderPool();
    PictureReader* take();
    void giveBack(PictureReader* reader);

    QMutex m_mutex;
    QWaitCondition m_returned;
    std::vector<std::unique_ptr<PictureReader>> m_readers;
    std::vector<PictureReader*> m_idle;
};

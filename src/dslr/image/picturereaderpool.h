#pragma once
// The picture readers that serve the program's reads of single files (the
// viewer, the EXIF panel, the ghost picture, the ramping sample, GPS
// tagging): a few readers, each started on first use and kept, lent to one
// caller at a time. The thumbnail loader keeps readers of its own, so a
// gallery full of files never holds the viewer back.

#include "image/picturereader.h"

#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <vector>

class PictureReaderPool
{
public:
    static constexpr int Readers = 2;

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

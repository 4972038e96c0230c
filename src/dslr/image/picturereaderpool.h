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
    // How often a caller whose read may be called off looks whether it was,
    // while every reader is lent.
    static constexpr int LookForStopEveryMs = 100;

    static PictureReaderPool& shared();

    // Runs `use` with a reader no one else is using, waiting while all are
    // lent.
    template <class Use>
    auto with(Use use)
    {
        Lease lease{*this, take(nullptr)};
        return use(*lease.reader);
    }

    // The same, for reads that `stop` (may be null) may call off
    // (ReadStop): the wait for a reader ends too, and a read called off
    // before it had a reader comes back as PictureReader::calledOff().
    template <class Use>
    PictureReader::Result with(const std::shared_ptr<ReadStop>& stop, Use use)
    {
        PictureReader* reader = take(stop.get());
        if (!reader)
            return PictureReader::calledOff();
        Lease lease{*this, reader};
        reader->setStop(stop);
        return use(*reader);
    }

private:
    struct Lease
    {
        PictureReaderPool& pool;
        PictureReader* reader;
        ~Lease()
        {
            reader->setStop(nullptr);
            pool.giveBack(reader);
        }
    };

    PictureReaderPool();
    // A reader no one else uses; null when `stop` called the read off
    // while it waited for one.
    PictureReader* take(const ReadStop* stop);
    void giveBack(PictureReader* reader);

    QMutex m_mutex;
    QWaitCondition m_returned;
    std::vector<std::unique_ptr<PictureReader>> m_readers;
    std::vector<PictureReader*> m_idle;
};

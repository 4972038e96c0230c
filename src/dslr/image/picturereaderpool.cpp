/*
 * Lends readers under one mutex: take() pops an idle one or waits on m_returned, and giveBack()
 * pushes it back and wakes one waiter, while m_readers owns them all and only grows.
 */
#include "image/picturereaderpool.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>

#include <climits>

PictureReaderPool& PictureReaderPool::shared()
{
    static PictureReaderPool pool;
    return pool;
}

PictureReaderPool::PictureReaderPool()
{
    // Made now, started by their first request.
    for (int i = 0; i < Readers; ++i) {
        m_readers.push_back(std::make_unique<PictureReader>());
        m_idle.push_back(m_readers.back().get());
    }
}

PictureReader* PictureReaderPool::take(const ReadStop* stop)
{
    QMutexLocker locker(&m_mutex);
    QElapsedTimer waited;
    waited.start();
    while (m_idle.empty()) {
        if (stop && stop->isStopped())
            return nullptr;
        const bool more = int(m_readers.size()) < MostReaders;
        // With 300 ms waited this gives 700; past the limit it gives 1, so a caller woken to find
        // the reader already taken soon adds one. At MostReaders there is no deadline: LONG_MAX
        // becomes an endless wait, unless `stop` cuts it into slices.
        const qint64 untilMore = more ? std::max<qint64>(1, AddAfterMs - waited.elapsed()) : LONG_MAX;
        const qint64 slice = stop ? std::min<qint64>(untilMore, LookForStopEveryMs) : untilMore;
        const bool woken = m_returned.wait(&m_mutex, slice == LONG_MAX ? ULONG_MAX : ulong(slice));
        if (!woken && m_idle.empty() && more && waited.elapsed() >= AddAfterMs) {
            m_readers.push_back(std::make_unique<PictureReader>());
            m_idle.push_back(m_readers.back().get());
        }
    }
    // The reader used last first: it is the one most likely started.
    PictureReader* reader = m_idle.back();
    m_idle.pop_back();
    return reader;
}

void PictureReaderPool::giveBack(PictureReader* reader)
{
    QMutexLocker locker(&m_mutex);
    m_idle.push_back(reader);
    m_returned.wakeOne();
}

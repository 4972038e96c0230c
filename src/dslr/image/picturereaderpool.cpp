#include "image/picturereaderpool.h"

#include <QMutexLocker>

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

PictureReader* PictureReaderPool::take()
{
    QMutexLocker locker(&m_mutex);
    while (m_idle.empty()) {
        const bool more = int(m_readers.size()) < MostReaders;
        if (!m_returned.wait(&m_mutex, more ? AddAfterMs : ULONG_MAX) && m_idle.empty() && more) {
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

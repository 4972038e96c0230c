#pragma once
// Keeps every thread of the global pool busy until released (or gone), so
// that a job started meanwhile waits for its turn: a test can look at what
// the job will work on before it runs, then let it run and see what it left.

#include "lqtest.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace lqtest {

class GlobalPoolHold
{
public:
    GlobalPoolHold() = default;
    GlobalPoolHold(const GlobalPoolHold&) = delete;
    GlobalPoolHold& operator=(const GlobalPoolHold&) = delete;
    ~GlobalPoolHold() { release(); }

    // False (with a test failure recorded) when not every thread was held
    // in time.
    bool hold()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        for (int i = 0; i < m_count; ++i) {
            pool->start([started = m_started, go = m_go] {
                started->release();
                go->acquire();
            });
        }
        return waitFor([this] { return m_started->available() >= m_count; }, scaled(10000),
                       QStringLiteral("every thread of the pool held"));
    }

    void release()
    {
        m_go->release(m_count);
        m_count = 0;
    }

private:
    std::shared_ptr<QSemaphore> m_started = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> m_go = std::make_shared<QSemaphore>();
    int m_count = 0;
};

} // namespace lqtest

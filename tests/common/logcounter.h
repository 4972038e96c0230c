#pragma once
// Counts the messages the program logs (from any thread) that contain a
// text, while the counter lives; every message still goes on to the handler
// that was there before. Counters nest (a test's own around a helper's):
// each counts its text, and they go in the reverse order of their making.

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <atomic>

namespace lqtest {

class LogCounter
{
public:
    explicit LogCounter(const QString& text)
        : m_text(text)
    {
        m_outer = s_counter.load();
        m_previous = qInstallMessageHandler(&LogCounter::handle);
        s_counter = this;
    }
    ~LogCounter()
    {
        s_counter = m_outer;
        qInstallMessageHandler(m_previous);
    }
    LogCounter(const LogCounter&) = delete;
    LogCounter& operator=(const LogCounter&) = delete;

    int count() const { return m_count.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogCounter* counter = s_counter.load();
        if (!counter)
            return;
        // The outermost counter's handler is the one that was there before
        // any: the inner ones' handlers are this function again.
        for (; counter->m_outer; counter = counter->m_outer) {
            if (message.contains(counter->m_text))
                ++counter->m_count;
        }
        if (message.contains(counter->m_text))
            ++counter->m_count;
        if (counter->m_previous)
            counter->m_previous(type, context, message);
    }

    static inline std::atomic<LogCounter*> s_counter{nullptr};
    const QString m_text;
    std::atomic<int> m_count{0};
    QtMessageHandler m_previous = nullptr;
    LogCounter* m_outer = nullptr;
};

} // namespace lqtest

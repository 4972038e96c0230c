#pragma once
// Counts the messages the program logs (from any thread) that contain a
// text, while the counter lives; every message still goes on to the handler
// that was there before. One counter at a time.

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
        s_counter = this;
        m_previous = qInstallMessageHandler(&LogCounter::handle);
    }
    ~LogCounter()
    {
        qInstallMessageHandler(m_previous);
        s_counter = nullptr;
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
        if (message.contains(counter->m_text))
            ++counter->m_count;
        if (counter->m_previous)
            counter->m_previous(type, context, message);
    }

    static inline std::atomic<LogCounter*> s_counter{nullptr};
    const QString m_text;
    std::atomic<int> m_count{0};
    QtMessageHandler m_previous = nullptr;
};

} // namespace lqtest

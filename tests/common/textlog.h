#pragma once
// The texts a QString signal carried, collected from whatever thread emits
// it: a camera's notices come from its own thread, where a QSignalSpy on the
// test's thread would race with the reads. The texts are shared with the
// connections, so a call still running on the emitting thread when the log
// goes writes into texts that are still there.

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <memory>

namespace lqtest {

class TextLog : public QObject
{
public:
    template <class Sender, class Signal>
    void listen(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [records = m_records](const QString& text) {
            QMutexLocker locker(&records->lock);
            records->texts.append(text);
        }, Qt::DirectConnection);
    }
    QStringList texts() const
    {
        QMutexLocker locker(&m_records->lock);
        return m_records->texts;
    }
    void clear()
    {
        QMutexLocker locker(&m_records->lock);
        m_records->texts.clear();
    }

private:
    struct Records
    {
        QMutex lock;
        QStringList texts;
    };
    const std::shared_ptr<Records> m_records = std::make_shared<Records>();
};

} // namespace lqtest

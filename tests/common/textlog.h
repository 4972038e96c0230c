#pragma once
// The texts a QString signal carried, collected from whatever thread emits
// it: a camera's notices come from its own thread, where a QSignalSpy on the
// test's thread would race with the reads.

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

namespace lqtest {

class TextLog : public QObject
{
public:
    template <class Sender, class Signal>
    void listen(const Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this](const QString& text) {
            QMutexLocker locker(&m_lock);
            m_texts.append(text);
        }, Qt::DirectConnection);
    }
    QStringList texts() const
    {
        QMutexLocker locker(&m_lock);
        return m_texts;
    }
    void clear()
    {
        QMutexLocker locker(&m_lock);
        m_texts.clear();
    }

private:
    mutable QMutex m_lock;
    QStringList m_texts;
};

} // namespace lqtest

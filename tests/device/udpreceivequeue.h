#pragma once
// What the kernel holds for a UDP socket of this network namespace, found by
// its local port in /proc/net/udp: the bytes waiting to be read and the
// datagrams dropped because the socket's buffer was full. A flood test reads
// it to pace itself by what the searching side has read, and to prove that
// nothing it sent was lost on the way.

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QThread>

namespace lqtest {

struct UdpReceiveQueue
{
    bool found = false;
    qint64 waitingBytes = 0;
    qint64 drops = 0;
};

inline UdpReceiveQueue udpReceiveQueue(quint16 localPort)
{
    UdpReceiveQueue state;
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return state;
    // Read whole: a file under /proc has no size to tell its end by.
    const QList<QByteArray> lines = table.readAll().split('\n');
    const QString port = QStringLiteral(":%1").arg(localPort, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& line : lines) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 13 || !QString::fromLatin1(fields.at(1)).endsWith(port))
            continue;
        state.found = true;
        state.waitingBytes += fields.at(4).mid(fields.at(4).indexOf(':') + 1).toLongLong(nullptr, 16);
        state.drops += fields.at(12).toLongLong();
    }
    return state;
}

// Waits until the socket on `localPort` has at most `bytes` unread; false
// when it still had more after `timeoutMs` (its reader stopped reading).
// Called between bursts by a sender that must not overflow the socket.
inline bool waitForUnreadAtMost(quint16 localPort, qint64 bytes, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (udpReceiveQueue(localPort).waitingBytes > bytes) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace lqtest

#pragma once

#include "device/ssdpfetchqueue.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>

class QNetworkInterface;
class QThread;

// The SSDP search's UDP socket, read on a thread of its own ("ssdp reader").
// Anyone on the network can answer a search, and a flood of answers can come
// faster than the search looks at them; whatever the socket's buffer cannot
// hold the kernel drops, and a camera's one answer with it. So the reading
// never waits on the search: the thread takes datagrams off the socket in
// batches and does only what is cheap per datagram (the sender, a hash of
// the bytes) to drop what the search would drop anyway, an exact repeat or a
// host that has sent its share (as many distinct datagrams as the search
// takes answers from a host, from as many hosts as it remembers:
// SsdpFetchQueue's bounds); the rest is handed to the owner's thread, which
// parses it. What waits there is bounded in bytes as well.
//
// The object lives on its owner's thread; sends happen there, the reading on
// the reader's thread, which ends with the object.
class SsdpAnswerReader : public QObject
{
    Q_OBJECT
public:
    // What the socket may hold unread, asked of the kernel (which caps it
    // at net.core.rmem_max).
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;
    // A datagram taken for the search: only this much of it is kept.
    static constexpr int MaximumDatagramBytes = 8192;
    // Bytes handed over and not yet taken by the owner; datagrams beyond
    // are dropped (told once a search).
    static constexpr int MaximumPendingBytes = 16 * 1024 * 1024;
    // Datagrams told in the log as read outside a search, each time no
    // search runs.
    static constexpr int IdleLinesLogged = 32;

    struct Datagram
    {
        quint64 search = 0;
        QHostAddress sender;
        QByteArray bytes;
    };

    explicit SsdpAnswerReader(QObject* parent = nullptr);
    // Ends the reading thread and closes the socket.
    ~SsdpAnswerReader() override;

    // An IPv4 UDP socket on any address and a free port, member of `group`
    // on the default interface, multicast sent with `ttl` and not looped
    // back; the reading starts. False (with errorString) when the socket
    // cannot be made or bound; a failed join is only logged.
    bool open(const QHostAddress& group, int ttl);
    bool isOpen() const { return m_fd >= 0; }
    QString errorString() const { return m_error; }
    // 0 before open.
    quint16 localPort() const { return m_port.load(); }
    // The socket's receive buffer as the kernel reports it: twice the bytes
    // of datagrams it holds unread at most (it counts its own overhead in).
    int receiveBufferBytes() const;

    // Sends `message` to `group`:`port` out of `interface`; false (with
    // errorString) when it did not go whole.
    bool sendMulticast(const QByteArray& message, const QNetworkInterface& interface, const QHostAddress& group,
                       quint16 port);

    // Datagrams are taken for search `number` (from 1 on) from now on; 0:
    // no search runs, and what comes is read and dropped. Any thread.
    void setSearch(quint64 number);
    // What was taken since the last call, in the order read.
    QVector<Datagram> takeDatagrams();

Q_SIGNALS:
    // Datagrams wait for takeDatagrams(); told once until they are taken.
    void datagramsReady();
    // Datagrams from `host` were dropped in search `search` because of
    // `admission` (SsdpFetchQueue::HostHasEnough: the host sent its share;
    // TooManyHosts: it came after as many hosts as are remembered). Told
    // for the first such host of each search only; from the reader thread.
    void hostDropped(quint64 search, int admission, const QString& host);

private:
    struct HostShare
    {
        // Hashes of the distinct datagrams taken from the host.
        uint hashes[SsdpFetchQueue::AnswersPerHost] = {};
        int taken = 0;
    };

    // A datagram taken: where its bytes are in the blob it came with.
    struct Taken
    {
        quint64 search;
        quint32 sender;
        int offset;
        int size;
    };
    // Datagrams taken and their bytes, one after the other: the reading
    // allocates nothing per datagram.
    struct Batch
    {
        QVector<Taken> taken;
        QByteArray bytes;
    };

    void readLoop();
    // On the reader thread: whether the datagram goes to the owner.
    bool take(quint64 search, quint32 sender, const char* data, int size);
    // Moves `batch` to what the owner takes, and tells it.
    void handOver(Batch* batch);

    int m_fd = -1;
    int m_wakeFd = -1;
    std::atomic<quint16> m_port{0};
    QString m_error;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_search{0};

    // Reader thread only.
    quint64 m_sharesSearch = 0;
    QHash<quint32, HostShare> m_shares;
    int m_idleLogged = 0;
    bool m_toldFull = false;
    bool m_toldPastShare = false;
    bool m_toldPastHosts = false;

    QMutex m_mutex;
    Batch m_ready;
};

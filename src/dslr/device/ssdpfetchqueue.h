#pragma once

#include <QHash>
#include <QList>
#include <QQueue>
#include <QString>
#include <QUrl>

// Who gets the next description fetch of one SSDP search. Anyone on the
// network can answer a search, from as many forged addresses and as often as
// it likes, and a camera answering in the same search must still get its
// turn. So answers are kept by host: a host has at most a few descriptions
// waiting and at most one fetch under way; hosts take turns in the order they
// first answered, a host going to the back of the line after each fetch; a
// host whose fetch got no answer at all (nothing listening, nobody there) or
// whose answer named a location we do not fetch is asked nothing more in
// this search. Every host heard keeps its place in line, so however many
// hosts answer before a camera, the camera's turn comes. What the queue
// holds is bounded in hosts and in text: a host keeps what it answered as
// hashes and only its waiting locations as text, and a host that is done
// keeps only its address.
class SsdpFetchQueue
{
public:
    // Hosts one search keeps track of, each of which may wait in line for a
    // turn; answers from further hosts are dropped. At most some 3 KiB each
    // (AnswersPerHost locations of MaximumTextLength waiting).
    static constexpr int HostLimit = 16384;
    // Distinct answers (USN, location) taken from one host in one search: a
    // camera announces one description, under one or a few USNs.
    static constexpr int AnswersPerHost = 4;
    // A USN or a location longer than this is no camera's.
    static constexpr int MaximumTextLength = 256;

    enum Admission {
        Queued,        // a fetch of the location will come
        Duplicate,     // the host gave this USN or location before
        Refused,       // the location is not one we fetch; the host is done
        HostDone,      // the host is asked nothing more in this search
        HostHasEnough, // the host gave AnswersPerHost answers already
        TooManyHosts,  // HostLimit hosts known
        TooLong,       // a USN or location over MaximumTextLength
    };

    explicit SsdpFetchQueue(int concurrentFetches);

    // Forgets everything: a new search.
    void clear();
    // Queued when an answer from `host` may be taken; otherwise why any
    // answer from it would be dropped (HostDone, HostHasEnough,
    // TooManyHosts), so that a flood costs no parsing.
    Admission admission(const QString& host) const;
    bool accepts(const QString& host) const { return admission(host) == Queued; }
    // An answer from `host` (an invalid url: a location we do not fetch).
    Admission offer(const QString& host, const QString& usn, const QUrl& url);
    // The next fetch, when fewer than the concurrent fetches are under way
    // and a host waits: its host and location. The host is fetching until
    // finished() is called for it.
    bool takeTurn(QString* host, QUrl* url);
    // A fetch from `host` ended. served: the host answered (whatever it
    // said); otherwise it is asked nothing more.
    void finished(const QString& host, bool served);
    // Drops what still waits; fetches under way go on.
    void dropWaiting();

    int fetching() const { return m_fetching; }
    int waitingHosts() const { return m_turns.size(); }
    int knownHosts() const { return m_hosts.size(); }

private:
    struct Host;
    void setDone(Host& host);

    struct Host
    {
        // Hashes of the USNs and locations taken: enough to know a repeat.
        QList<uint> usns;
        QList<uint> seen;
        QList<QUrl> waiting;
        bool fetching = false;
        bool inLine = false;
        bool done = false;
    };

    const int m_concurrentFetches;
    QHash<QString, Host> m_hosts;
    QQueue<QString> m_turns;
    int m_fetching = 0;
};

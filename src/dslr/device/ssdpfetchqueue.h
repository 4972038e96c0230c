#pragma once

#include <QHash>
#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

// Who gets the next description fetch of one SSDP search. Anyone on the
// network can answer a search, from as many forged addresses and as often as
// it likes, and a camera answering in the same search must still get its
// turn. So answers are kept by host: a host has at most a few descriptions
// waiting and at most one fetch under way; hosts take turns in the order they
// first answered, a host going to the back of the line after each fetch; a
// host whose fetch got no answer at all (nothing listening, nobody there) or
// whose answer named a location we do not fetch is asked nothing more in
// this search. What the queue holds is bounded in hosts and in text: a host
// that is done keeps only its address.
class SsdpFetchQueue
{
public:
    // Hosts one search keeps track of, and of those the ones waiting in line
    // for a turn; answers from further hosts are dropped.
    static constexpr int HostLimit = 65536;
    static constexpr int WaitingLimit = 4096;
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
        TooManyHosts,  // HostLimit hosts known, or WaitingLimit in line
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
        QStringList usns;
        QList<QUrl> seen;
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

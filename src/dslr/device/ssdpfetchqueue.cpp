/*
 * Shares a limited number of fetch slots among hosts. offer() files an answer under its host and
 * puts the host in m_turns, takeTurn() gives the front host a slot, and finished() frees that slot
 * and sends the host to the back if it has more waiting. A host stands in m_turns at most once,
 * tracked by inLine, and m_fetching equals the number of hosts marked fetching.
 */
#include "device/ssdpfetchqueue.h"

SsdpFetchQueue::SsdpFetchQueue(int concurrentFetches)
    : m_concurrentFetches(concurrentFetches)
{
}

void SsdpFetchQueue::clear()
{
    m_hosts.clear();
    m_turns.clear();
    m_fetching = 0;
}

SsdpFetchQueue::Admission SsdpFetchQueue::admission(const QString& host) const
{
    const auto it = m_hosts.constFind(host);
    if (it == m_hosts.constEnd())
        return m_hosts.size() < HostLimit ? Queued : TooManyHosts;
    if (it->done)
        return HostDone;
    return it->usns.size() < AnswersPerHost ? Queued : HostHasEnough;
}

SsdpFetchQueue::Admission SsdpFetchQueue::offer(const QString& host, const QString& usn, const QUrl& url)
{
    if (usn.size() > MaximumTextLength || url.toEncoded().size() > MaximumTextLength)
        return TooLong;
    auto it = m_hosts.find(host);
    if (it == m_hosts.end()) {
        if (m_hosts.size() >= HostLimit)
            return TooManyHosts;
        it = m_hosts.insert(host, Host());
    }
    Host& h = it.value();
    if (h.done)
        return HostDone;
    // A USN is one answer whatever location comes with it; a location one
    // description whatever USN names it.
    const uint usnHash = qHash(usn);
    const uint urlHash = qHash(url);
    if (h.usns.contains(usnHash) || (url.isValid() && h.seen.contains(urlHash)))
        return Duplicate;
    // usns does not shrink as fetches end, so the limit covers the whole search: a fifth new USN
    // is turned away even when nothing waits.
    if (h.usns.size() >= AnswersPerHost)
        return HostHasEnough;
    if (!url.isValid()) {
        setDone(h);
        return Refused;
    }
    h.usns.append(usnHash);
    h.seen.append(urlHash);
    h.waiting.append(url);
    // A host being fetched joins the line in finished() instead, which keeps it to one fetch at a
    // time.
    if (!h.fetching && !h.inLine) {
        h.inLine = true;
        m_turns.enqueue(host);
    }
    return Queued;
}

bool SsdpFetchQueue::takeTurn(QString* host, QUrl* url)
{
    while (m_fetching < m_concurrentFetches && !m_turns.isEmpty()) {
        const QString next = m_turns.dequeue();
        auto it = m_hosts.find(next);
        if (it == m_hosts.end())
            continue;
        Host& h = it.value();
        h.inLine = false;
        // A host refused in offer() while in line leaves its entry behind; it is skipped here
        // without using a slot.
        if (h.done || h.waiting.isEmpty())
            continue;
        h.fetching = true;
        ++m_fetching;
        *host = next;
        *url = h.waiting.takeFirst();
        return true;
    }
    return false;
}

void SsdpFetchQueue::finished(const QString& host, bool served)
{
    auto it = m_hosts.find(host);
    if (it == m_hosts.end() || !it->fetching)
        return;
    Host& h = it.value();
    h.fetching = false;
    --m_fetching;
    if (!served) {
        setDone(h);
        return;
    }
    if (!h.waiting.isEmpty() && !h.inLine) {
        h.inLine = true;
        m_turns.enqueue(host);
    }
}

void SsdpFetchQueue::setDone(Host& host)
{
    // The fetching flag stays as it is, so a fetch under way still gives its slot back in
    // finished().
    host.done = true;
    host.usns = QList<uint>();
    host.seen = QList<uint>();
    host.waiting = QList<QUrl>();
}

void SsdpFetchQueue::dropWaiting()
{
    for (auto it = m_hosts.begin(); it != m_hosts.end(); ++it) {
        it->waiting.clear();
        it->inLine = false;
    }
    m_turns.clear();
}

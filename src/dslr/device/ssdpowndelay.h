#pragma once

#include <QVector>

// How long our own side takes, at the moment, before it hears a host that
// answers at once. Qt does its HTTP work on a thread of its own, and amid a
// flood of hosts that thread and ours fall behind: a host the kernel refused
// in microseconds can reach us seconds after its request. A host given so
// long to begin its answer must be given our delay on top, or a camera on a
// loaded machine is let go for our backlog, not for its own silence.
//
// What the delay is taken from: the hosts of this search that were heard,
// each by how long after its request it was first heard (its HTTP headers,
// or a refusal or other error the network reported; never a fetch we ended
// ourselves, since that says nothing about the host). The delay is the
// smallest of the last few dozen: a slow host then only delays itself and
// never raises what the others are given, while a backlog that slows every
// host raises it. Nothing heard yet: no delay.
class SsdpOwnDelay
{
public:
    // Recent first answers the delay is taken from: enough that a handful of
    // slow hosts cannot decide it, few enough to follow a backlog that grows
    // or drains.
    static constexpr int Kept = 48;
    // No delay of ours is taken to be longer than this: what it extends stays
    // bounded however far behind its request a host was heard.
    static constexpr qint64 LimitMs = 5000;

    // How a fetch was first heard of.
    enum Heard {
        Headers,      // the host began its answer
        NetworkError, // the host refused, or the network ended the fetch
        OurAbort,     // we ended it (a bound of ours ran out): nothing heard
    };

    // Forgets everything: a new search.
    void clear();
    // A fetch was first heard of `delayMs` after its request.
    void heard(qint64 delayMs, Heard how);
    // Our own delay now, 0 to LimitMs.
    qint64 delayMs() const;

private:
    QVector<qint64> m_recent;
    int m_oldest = 0;
};

#include "picturereader/requestwait.h"

#include <ctime>

#include <sched.h>

namespace {

qint64 nowNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

void RequestWait::answered()
{
    m_answeredNs = nowNs();
}

picturewire::Received RequestWait::receive(picturewire::Inbox& inbox, int socket, int* passed, int timeoutMs)
{
    using picturewire::Received;
    Received got = Received::TimedOut;
    if (m_looking && m_answeredNs >= 0) {
        const qint64 until = m_answeredNs + m_lookNs;
        // Between two looks the CPU goes to whoever else wants it: above
        // all the program's thread that is to send the request, should the
        // scheduler have put it on this CPU; a look that kept it waiting
        // would wait for itself.
        while ((got = inbox.receive(socket, passed, 0)) == Received::TimedOut && nowNs() < until)
            ::sched_yield();
    }
    if (got == Received::TimedOut)
        got = inbox.receive(socket, passed, timeoutMs);
    if (got == Received::Packet) {
        // The first packet after an answer says how close behind the
        // answers requests come; one more before the next answer (the
        // slots the program still holds, then the request) leaves that be.
        if (m_answeredNs >= 0)
            m_looking = nowNs() - m_answeredNs <= m_lookNs;
        m_answeredNs = -1;
    } else if (timeoutMs != 0) {
        // The requests paused (or the program went): sleep at once.
        m_looking = false;
    }
    return got;
}

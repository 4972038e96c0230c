#pragma once
// How the reader waits for its next request.
//
// A reader asked back to back (a gallery's loader asks for the next
// thumbnail as soon as it has the last) gets the next request some tens of
// microseconds after its answer. Going to sleep for so short a wait costs
// more than the wait: the program's send must wake this process on another
// CPU, and on a virtual machine that wake-up (an interrupt to a CPU that
// halted, then the switch back in) is most of what a small answer's round
// trip takes. So while requests keep coming that close behind the answers,
// the reader looks for the next one for a short while before it sleeps.
// Once one comes later than that, or not at all, it sleeps at once again:
// an idle reader, or one asked now and then, spends nothing on looking.

#include "picturefile/picturewire.h"

#include <QtGlobal>

class RequestWait
{
public:
    // How long the reader looks after an answer before it sleeps.
    static constexpr qint64 LookNs = 80 * 1000;

    explicit RequestWait(qint64 lookNs = LookNs)
        : m_lookNs(lookNs)
    {
    }

    // The answer went out now: the wait for the next request starts here.
    void answered();
    // As Inbox::receive(): the next packet, looked for first while requests
    // have been coming close behind the answers, then waited for as long as
    // `timeoutMs` asks (-1: without end).
    picturewire::Received receive(picturewire::Inbox& inbox, int socket, int* passed, int timeoutMs);
    // Whether the next wait starts by looking.
    bool looking() const { return m_looking; }

private:
    qint64 m_lookNs;
    qint64 m_answeredNs = -1;
    bool m_looking = false;
};

#pragma once

#include <QList>
#include <QReadWriteLock>

#include <atomic>

class IntervalChannel;
class QThread;

// What capture and readiness signals need of the program, shared with every
// delivery still on its way so that a late one finds this rather than a
// freed frame.
//
// Edits run on the chain's own thread. Each starts a new generation first
// and then changes the chain under the write lock; frames that leave it are
// deleted under the write lock too. Other threads read the chain (the frame
// loop) and emit deliveries (the channels' objects) under the read lock, and
// only while the generation they started from is still current, so a frame
// they hold is never deleted under them. The chain's own thread needs no
// lock: no edit can run beside it there.
struct IntervalChannelDispatch
{
    // Recursive: an object that processes events inside its slot (a motor
    // waiting for the end of a move) may take the next delivery nested.
    QReadWriteLock lock{QReadWriteLock::Recursive};
    QList<IntervalChannel*> channels;
    std::atomic<quint64> generation{1};
    QThread* chainThread = nullptr;
};

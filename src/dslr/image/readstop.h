#pragma once
// Calls off the picture reads made under it, from any thread: for an owner
// that closes while a read of its own may wait on a folder that stopped
// answering (a camera closing during its ramping sample), and so need not
// wait for the reader's hang limit. The read under way ends at once, its
// reader left to end on its own; a read made under it later ends before it
// starts. Shared by the owner and the threads that read (a shared_ptr), and
// handed to PictureReaderPool::with() or PictureReader::setStop().

#include <atomic>
#include <set>

class PictureReader;

class ReadStop
{
public:
    // Defined beside PictureReader, whose registry lock it shares.
    void stop();
    bool isStopped() const { return m_stopped.load(); }

private:
    friend class PictureReader;
    std::atomic<bool> m_stopped{false};
    // The readers serving a read made under it now (under the registry's
    // lock).
    std::set<PictureReader*> m_serving;
};

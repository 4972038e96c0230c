#pragma once
// A word of memory the program shares with one picture reader. The reader
// writes there the id of each request it takes, before it opens the
// request's file; the program reads it once the request has ended, to tell
// whether what ended the reader came with the file. A packet would say the
// same, but it wakes the asking thread once more while the reader works,
// and on a machine whose idle cores sleep each wake-up costs tens of
// microseconds of every request.

#include <QString>
#include <QtGlobal>

class TakenWord
{
public:
    // The descriptor the reader finds the word's memory on.
    static constexpr int Descriptor = 4;

    TakenWord() = default;
    ~TakenWord();
    TakenWord(const TakenWord&) = delete;
    TakenWord& operator=(const TakenWord&) = delete;
    TakenWord(TakenWord&& other) noexcept;
    TakenWord& operator=(TakenWord&& other) noexcept;

    // Makes the memory, sealed so that the reader can neither shrink it
    // under the program's mapping nor seal it otherwise. False, with the
    // reason, when it cannot be made.
    bool create(QString* error);
    // The memory's descriptor (close-on-exec), to be handed to the reader
    // as it starts; -1 once released.
    int descriptor() const { return m_fd; }
    // Closes the descriptor: the reader started holds its own.
    void releaseDescriptor();
    // The last request id the reader wrote; 0 before any.
    quint32 read() const;

private:
    void reset();

    int m_fd = -1;
    void* m_at = nullptr;
};

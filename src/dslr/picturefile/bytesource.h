#pragma once
// Where the readers of picture headers and directories get their bytes. A
// reader asks for the few bytes it needs at an offset (a TIFF directory, a
// JPEG segment's length) and nothing more: a file-backed source reads just
// those pieces, so finding the metadata of a 60 MB raw costs a few small
// reads, and the same reader works on bytes already in memory (a picture a
// camera sent). One reader per structure, whatever holds the bytes, so the
// size check and the code it guards can never read a header two ways.

#include <QtGlobal>

#include <algorithm>
#include <cstring>

class ByteSource
{
public:
    virtual ~ByteSource() = default;

    // Copies up to `count` bytes at `offset` into `out`. Returns how many
    // were copied: fewer than `count` where the bytes end, -1 when they
    // could not be read (`count` and `offset` are never negative).
    virtual qint64 readAt(qint64 offset, char* out, qint64 count) = 0;

    // How many bytes there are as far as is known when the source was made;
    // -1 when that is not known. A file may still be cut short or grow
    // meanwhile: a reader trusts only what readAt returns.
    virtual qint64 size() const = 0;

    // Exactly `count` bytes at `offset`, or false.
    bool readExactly(qint64 offset, void* out, qint64 count)
    {
        return count >= 0 && offset >= 0 && readAt(offset, static_cast<char*>(out), count) == count;
    }
};

// Bytes already in memory; they must outlive the source.
class MemorySource final : public ByteSource
{
public:
    MemorySource(const void* data, qint64 size)
        : m_data(static_cast<const char*>(data)), m_size(std::max<qint64>(size, 0))
    {
    }

    qint64 readAt(qint64 offset, char* out, qint64 count) override
    {
        if (offset < 0 || count < 0)
            return -1;
        if (offset >= m_size)
            return 0;
        const qint64 n = std::min(count, m_size - offset);
        std::memcpy(out, m_data + offset, size_t(n));
        return n;
    }

    qint64 size() const override { return m_size; }

private:
    const char* m_data;
    qint64 m_size;
};

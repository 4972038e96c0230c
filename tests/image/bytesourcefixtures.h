#pragma once
// Byte sources for the reader tests: one that counts what a reader asked
// for, and one that stands for a large file holding a few pieces of data
// at given offsets (zeros elsewhere) without the memory.

#include "picturefile/bytesource.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <map>

namespace bytesourcefixtures {

// Wraps another source and counts the reads and bytes a reader took.
class CountingSource final : public ByteSource
{
public:
    explicit CountingSource(ByteSource& inner) : m_inner(inner) {}

    qint64 readAt(qint64 offset, char* out, qint64 count) override
    {
        ++reads;
        const qint64 n = m_inner.readAt(offset, out, count);
        if (n > 0) {
            bytes += n;
            furthest = std::max(furthest, offset + n);
        }
        return n;
    }
    qint64 size() const override { return m_inner.size(); }

    int reads = 0;
    qint64 bytes = 0;
    qint64 furthest = 0; // the end of the furthest byte read
private:
    ByteSource& m_inner;
};

// `size` bytes, zero but for the pieces placed in them.
class SparseSource final : public ByteSource
{
public:
    explicit SparseSource(qint64 size) : m_size(size) {}

    void place(qint64 offset, const QByteArray& bytes) { m_pieces[offset] = bytes; }

    qint64 readAt(qint64 offset, char* out, qint64 count) override
    {
        if (offset < 0 || count < 0)
            return -1;
        if (offset >= m_size)
            return 0;
        const qint64 n = std::min(count, m_size - offset);
        std::memset(out, 0, size_t(n));
        for (const auto& [at, piece] : m_pieces) {
            const qint64 from = std::max(at, offset), to = std::min(at + piece.size(), offset + n);
            if (from < to)
                std::memcpy(out + (from - offset), piece.constData() + (from - at), size_t(to - from));
        }
        return n;
    }
    qint64 size() const override { return m_size; }

private:
    qint64 m_size;
    std::map<qint64, QByteArray> m_pieces;
};

// Bytes that end with a read error at `failAt` instead of an end.
class FailingSource final : public ByteSource
{
public:
    FailingSource(const QByteArray& bytes, qint64 failAt) : m_bytes(bytes), m_failAt(failAt) {}

    qint64 readAt(qint64 offset, char* out, qint64 count) override
    {
        if (offset < 0 || count < 0 || offset + count > m_failAt)
            return -1;
        MemorySource inner(m_bytes.constData(), m_bytes.size());
        return inner.readAt(offset, out, count);
    }
    qint64 size() const override { return m_bytes.size(); }

private:
    QByteArray m_bytes;
    qint64 m_failAt;
};

} // namespace bytesourcefixtures

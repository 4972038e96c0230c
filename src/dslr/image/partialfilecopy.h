#pragma once
// A copy of a file in memory that is filled only where a reader needs it.
// Exiv2 parses TIFF-based files (most raws) from one block of memory holding
// the file, with every offset in the file an offset into that block. Here
// that block is anonymous memory as long as the furthest byte the reader
// needs (not the file: its raw data, often last, is never read, and a
// block of a file's size would take that much address space), committed
// by the system only where it is written: the ranges a directory reader
// names (the header, the directories, their values, the chosen preview)
// are filled with reads of the file, and the rest reads as zeros at no
// cost. Never a mapping of the file itself: a file cut short under such a
// mapping ends the program with a bus error, while a cut short here just
// leaves zeros.

#include "image/bytesource.h"

#include <QString>

#include <map>

class PartialFileCopy
{
public:
    // The largest copy: TIFF offsets are 32-bit, and Exiv2 takes sizes as
    // signed longs and 32-bit counts; past this no directory can point.
    static constexpr qint64 MaxBytes = 0x7fff0000LL;

    PartialFileCopy() = default;
    ~PartialFileCopy();
    PartialFileCopy(const PartialFileCopy&) = delete;
    PartialFileCopy& operator=(const PartialFileCopy&) = delete;

    // Sets up an empty copy of the first `size` bytes of `source` (at most
    // MaxBytes), reading at most `budget` bytes in all. False when the
    // address space cannot be had (`error` then says so).
    bool create(ByteSource* source, qint64 size, qint64 budget, QString* error = nullptr);

    // Reads [offset, offset + count) of the file into the copy, clipped to
    // its size; pieces filled before are not read again. Bytes the file no
    // longer has (cut short meanwhile) stay zero. False on a read error
    // (`error` then says why) or when the range would take the copy past its
    // budget (nothing of it is read then).
    bool fill(qint64 offset, qint64 count, QString* error = nullptr);
    // Whether every byte of the range has been filled (or lies past the
    // copy's end).
    bool isFilled(qint64 offset, qint64 count) const;
    // Makes the filled bytes of the range zeros (the rest reads as zeros
    // already). They stay so: a later fill reads only what was never filled.
    void clear(qint64 offset, qint64 count);
    // Maps the unfilled pages of the range to the system's one page of
    // zeros in a single call, committing no memory. Each untouched page of
    // the copy otherwise costs a fault at its first read, one page at a
    // time, where a mapped file brings its neighbours along: Exiv2 copies
    // every preview whole while it lists them, though only its start was
    // read. False where the system cannot do it (nothing changes then).
    bool mapZeros(qint64 offset, qint64 count);

    const uchar* data() const { return m_data; }
    qint64 size() const { return m_size; }
    // How many bytes were read into the copy.
    qint64 filledBytes() const { return m_filled; }

private:
    ByteSource* m_source = nullptr;
    uchar* m_data = nullptr;
    qint64 m_size = 0;
    qint64 m_mapped = 0;
    qint64 m_budget = 0;
    qint64 m_filled = 0;
    // Filled ranges, start to end, none touching another.
    std::map<qint64, qint64> m_ranges;
};

#pragma once
// A picture file as a ByteSource: each piece a reader asks for is read with
// pread where it lies, never through a mapping (a file cut short under a
// mapping ends the program with a bus error; here the read just ends
// early). Pieces are small, so finding the metadata of a large raw costs a
// few small reads rather than a read of its head. A reader walking a
// structure asks for a few bytes at a time (a JPEG marker, a segment's
// length, a directory's entry count): a small window around the last piece
// serves those without a system call each.

#include "picturefile/bytesource.h"

#include <QString>

#include <vector>

class FileSource final : public ByteSource
{
public:
    // How much is read around a small piece, and the largest piece served
    // through the window rather than read straight into the caller's buffer.
    static constexpr qint64 WindowBytes = 16 * 1024;

    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens the file at `path` (see nativepath); false, with the reason in
    // `error`, when it cannot be opened or is no plain file (a folder; a
    // pipe or a device, whose reads could wait for ever).
    bool open(const QString& path, QString* error = nullptr);
    bool isOpen() const { return m_fd >= 0; }

    // Fewer bytes than asked where the file ends (also where it was cut short
    // since it was opened); -1 on a read error, whose reason errorString()
    // then gives.
    qint64 readAt(qint64 offset, char* out, qint64 count) override;
    // The file's size when it was opened.
    qint64 size() const override { return m_size; }

    QString errorString() const { return m_error; }
    // How many reads reached the system so far, and how many bytes they
    // brought: what a reader's walk costs.
    qint64 systemReads() const { return m_systemReads; }
    qint64 bytesFromSystem() const { return m_bytesFromSystem; }

private:
    // pread until `count` bytes, the end of the file or an error.
    qint64 readFromFile(qint64 offset, char* out, qint64 count);

    int m_fd = -1;
    qint64 m_size = -1;
    std::vector<char> m_window;
    qint64 m_windowOffset = 0;
    qint64 m_windowLength = 0;
    qint64 m_systemReads = 0;
    qint64 m_bytesFromSystem = 0;
    QString m_error;
};

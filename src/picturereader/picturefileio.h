#pragma once
// Exiv2's access to a picture file in the reader: read-only, as Exiv2's own
// file access reads it, at a fraction of the system calls.
//
// - Reads come from a window of the file kept in memory and filled with
//   one pread() each; a seek only moves the position. Exiv2 probes every
//   format it knows at the file's start and hops between segments, and its
//   own access paid an lseek() and a refill for each hop.
// - The size is taken once, when the file is opened, and the mapping is of
//   that size: the bound Exiv2 parses a mapping within is the mapping's.
// - A file Exiv2 reads whole is mapped in the reader's MappingArea, and
//   unmapping it only hands it back there.
//
// Anything but a plain file is refused when opened. Writing is not
// offered: the files the reader rewrites are read into memory whole
// (exivfile::openWhole).

#include <memory>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

class MappingArea;

class PictureFileIo : public Exiv2::BasicIo
{
public:
    // The file at `path` (bytes as the system names it), mapped in `area`.
    explicit PictureFileIo(const std::string& path, MappingArea& area);
    ~PictureFileIo() override;

    int open() override;
    int close() override;
    long write(const Exiv2::byte* data, long wcount) override;
    long write(Exiv2::BasicIo& src) override;
    int putb(Exiv2::byte data) override;
    Exiv2::DataBuf read(long rcount) override;
    long read(Exiv2::byte* buf, long rcount) override;
    int getb() override;
    void transfer(Exiv2::BasicIo& src) override;
    int seek(long offset, Position pos) override;
    Exiv2::byte* mmap(bool isWriteable = false) override;
    int munmap() override;
    long tell() const override;
    size_t size() const override;
    bool isopen() const override;
    int error() const override;
    bool eof() const override;
    std::string path() const override;

private:
    // Reads from the file into the window or, for a read as large as the
    // window, straight into `buf`; the count read, 0 at the file's end,
    // -1 on an error.
    long readFile(Exiv2::byte* buf, long rcount);

    const std::string m_path;
    MappingArea& m_area;
    int m_fd = -1;
    long long m_size = 0;
    long long m_position = 0;
    bool m_eof = false;
    bool m_error = false;
    std::unique_ptr<Exiv2::byte[]> m_window;
    long long m_windowAt = 0;
    long m_windowBytes = 0;
    const unsigned char* m_mapped = nullptr;
};

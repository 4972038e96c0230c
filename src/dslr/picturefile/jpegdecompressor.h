#pragma once
// One libjpeg decompressor with the program's error handling: the library's
// errors leave through a jump back into the call that set it up (each call
// that can fail sets it, and keeps nothing but plain data alive across it),
// and its warnings are kept, the first one worded, instead of printed.
// Shared by the whole decode (jpegcodec) and the decode in strips
// (jpegstrips), so both take the library's words alike.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

class JpegDecompressor
{
public:
    struct Errors
    {
        jpeg_error_mgr library;
        std::jmp_buf back;
        // The first warning, as the library words it: whether the data was
        // only damaged, or something worse, is told by that one.
        int firstWarning = -1;
        char message[JMSG_LENGTH_MAX] = {};
        char warning[JMSG_LENGTH_MAX] = {};
    };

    jpeg_decompress_struct cinfo{};
    Errors errors;

    JpegDecompressor();
    // Also after a creation that failed half way: the library frees what
    // it has (nothing, before its memory manager was made).
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // The warnings a stream gives for damaged or missing data: the picture
    // is still whole, with what could not be read left grey.
    static bool isDataWarning(int code);
};

/*
 * Routes libjpeg's errors and warnings into the Errors block. The constructor only installs the
 * two handlers, so a caller must run setjmp on errors.back before jpeg_create_decompress, which
 * can already fail.
 */
#include "picturefile/jpegdecompressor.h"

#include <jerror.h>

namespace {

[[noreturn]] void leaveOnError(j_common_ptr cinfo)
{
    // The cast holds because err points at library, the first member of Errors.
    auto* errors = reinterpret_cast<JpegDecompressor::Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->back, 1);
}

void noteWarning(j_common_ptr cinfo, int level)
{
    auto* errors = reinterpret_cast<JpegDecompressor::Errors*>(cinfo->err);
    // Libjpeg passes -1 for a warning, 0 or more for traces.
    if (level >= 0)
        return; // trace messages
    if (errors->firstWarning < 0) {
        errors->firstWarning = cinfo->err->msg_code;
        (*cinfo->err->format_message)(cinfo, errors->warning);
    }
    // Replacing emit_message also replaces the library's own counting.
    ++cinfo->err->num_warnings;
}

} // namespace

JpegDecompressor::JpegDecompressor()
{
    cinfo.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = leaveOnError;
    errors.library.emit_message = noteWarning;
}

JpegDecompressor::~JpegDecompressor()
{
    jpeg_destroy_decompress(&cinfo);
}

bool JpegDecompressor::isDataWarning(int code)
{
    switch (code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_JPEG_EOF:
        return true;
    default:
        return false;
    }
}

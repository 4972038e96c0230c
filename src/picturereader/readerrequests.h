#pragma once
// The picture reader's handling of one request: the file is parsed here,
// with the outside libraries, and the answer says what came of it. Runs in
// the reader process (src/picturereader), whose memory the kernel bounds;
// the fuzz target runs it under the sanitizers.

#include "picturefile/picturewire.h"

#include <opencv2/core.hpp>

namespace readerrequests {

struct Result
{
    picturewire::Answer answer;
    // What goes into shared memory with the answer: a picture (8-bit, one
    // or three channels) or, for GpsTags, one row of the tagged file's
    // bytes. Empty for none.
    cv::Mat shared;
};

// The answer to one request packet; a packet that is no well-formed request
// is refused. Never throws.
Result handle(const QByteArray& packet);
Result handle(const picturewire::Request& request);

// The result's bytes, rows packed, when they fit the answer's packet (a
// thumbnail's always do), so that no shared memory is made for them: a
// memory file made, mapped and unmapped costs milliseconds, a packet
// microseconds. Empty when they go in shared memory.
cv::Mat packetPicture(const Result& result);

// Called by the reader's allocators when an allocation fails: the request
// under way is then told as too large to read, whatever the library made of
// the failure.
void noteOutOfMemory();

} // namespace readerrequests

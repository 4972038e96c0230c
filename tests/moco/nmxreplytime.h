#pragma once
// How long the motion-control links of the tests wait for a reply.
//
// The simulated controller answers through a pseudo-terminal from a thread
// of its own; on a machine loaded far beyond its cores that thread may not
// run within the 300 ms a link allows in the field. A test whose subject is
// not that wait would then fail on a reply given up, or on a late reply
// taken for the answer to the next request (the protocol pairs them by
// order alone). Such tests give their links this much; the tests of the
// wait itself (silence, late and unanswered requests) keep the link's own.

#include "lqtest.h"

namespace nmxtest {

inline quint64 relaxedReplyTimeMs()
{
    return quint64(lqtest::scaled(3000));
}

} // namespace nmxtest

// A plain transcription of the implode compressor for the tests: the format's own per-block
// pair index and a comparison of every candidate, the token choice step by step, and the
// test's own bit writer. Slow, and written for nothing but being easy to check against the
// format's description.
#pragma once

#include "implode_test_support.h"

namespace quentar::compress::test {

Bytes referenceImplode(const Bytes& input, Settings settings);

}  // namespace quentar::compress::test

// A plain transcription of the implode compressor, for the tests and the exactness fuzz
// target: the format's own per-block pair index and a comparison of every candidate, the
// token choice step by step, and a bit writer of its own (implode_tokens.h). Slow, and
// written for nothing but being easy to check against the format's description.
#pragma once

#include "implode_tokens.h"

namespace quentar::compress::test {

Bytes referenceImplode(const Bytes& input, Settings settings);

}  // namespace quentar::compress::test

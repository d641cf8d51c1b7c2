// Numbers in messages: decimal counts and positions, hexadecimal words (quentar/text.h).
#pragma once

#include "quentar/text.h"

namespace quentar::archive {

using quentar::decimal;
using quentar::hex;
using quentar::hexDigits;

}  // namespace quentar::archive

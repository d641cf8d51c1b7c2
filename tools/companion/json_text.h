// Texts in JSON documents. Archive names are bytes: what is valid UTF-8 is kept as it is, any
// other byte is read as Latin-1, so that every name gives a valid document.
#pragma once

#include <string>

namespace quentar::companion {

// `text` as a JSON string, quotes included.
std::string jsonString(const std::string& text);

}  // namespace quentar::companion

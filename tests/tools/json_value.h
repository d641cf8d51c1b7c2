// A small JSON reader for the tests of the companion's --json output: the whole document must
// parse, strings are returned as the bytes they stand for (\u00XX as one byte below 0x100).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quentar::testing {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& operator[](const std::string& key) const { return members.at(key); }
    const JsonValue& operator[](std::size_t index) const { return items.at(index); }
};

// False when `document` is not one whole JSON value.
bool parseJson(const std::string& document, JsonValue& value);

}  // namespace quentar::testing

/*
 * Parses JSON by recursive descent into a tree of JsonValue. One cursor, shared by the reading
 * methods, moves forward through the text; each method reports failure by returning false, and the
 * failure travels up to parseJson without backtracking. A failed parse may leave the value partly
 * filled.
 */
#include "tests/tools/json_value.h"

#include <cstdlib>

namespace quentar::testing {
namespace {

// Holds the text by reference, so the string must outlive the reader.
struct Reader {
    const std::string& text;
    std::size_t at = 0;

    void skipSpace() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r'))
            ++at;
    }
    // Skips white space even when the character does not match; the cursor then rests on the next
    // token, ready for another attempt.
    bool take(char c) {
        skipSpace();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool literal(const char* word) {
        const std::string w = word;
        if (text.compare(at, w.size(), w) != 0) return false;
        at += w.size();
        return true;
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (at < text.size() && text[at] != '"') {
            // Unsigned, so that bytes from 0x80 up are not taken for negative numbers and refused
            // as control characters.
            const unsigned char c = static_cast<unsigned char>(text[at++]);
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at >= text.size()) return false;
            const char e = text[at++];
            if (e == 'u') {
                if (at + 4 > text.size()) return false;
                const long code = std::strtol(text.substr(at, 4).c_str(), nullptr, 16);
                at += 4;
                if (code >= 0x100) return false;  // the companion writes no others
                out += static_cast<char>(code);
            } else if (e == '"' || e == '\\' || e == '/') {
                out += e;
            } else if (e == 'n') {
                out += '\n';
            } else {
                return false;
            }
        }
        if (at >= text.size()) return false;
        ++at;  // the closing quote
        return true;
    }
    bool value(JsonValue& v) {
        skipSpace();
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '{') {
            ++at;
            v.kind = JsonValue::Kind::Object;
            if (take('}')) return true;
            do {
                std::string key;
                skipSpace();
                // A key is required after each comma, so {"a":1,} is refused at the brace.
                if (!string(key) || !take(':') || !value(v.members[key])) return false;
            } while (take(','));
            return take('}');
        }
        if (c == '[') {
            ++at;
            v.kind = JsonValue::Kind::Array;
            if (take(']')) return true;
            do {
                v.items.emplace_back();
                if (!value(v.items.back())) return false;
            } while (take(','));
            return take(']');
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return string(v.text);
        }
        if (literal("true") || literal("false")) {
            v.kind = JsonValue::Kind::Bool;
            // The cursor is already behind the word: "true" ends in 'u', 'e' and "false" in 's',
            // 'e'.
            v.boolean = text[at - 1] == 'e' && text[at - 2] == 'u';
            return true;
        }
        // Kind::Null is the default, so there is nothing to set.
        if (literal("null")) return true;
        char* end = nullptr;
        v.number = std::strtod(text.c_str() + at, &end);
        if (end == text.c_str() + at) return false;
        v.kind = JsonValue::Kind::Number;
        at = static_cast<std::size_t>(end - text.c_str());
        return true;
    }
};

}  // namespace

bool parseJson(const std::string& document, JsonValue& value) {
    Reader reader{document};
    value = JsonValue{};
    if (!reader.value(value)) return false;
    // White space may follow the value, but nothing else: "1 2" stops at offset 2 of 3 and is
    // refused.
    reader.skipSpace();
    return reader.at == document.size();
}

}  // namespace quentar::testing

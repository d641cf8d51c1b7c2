#include <errno.h>
#include <iconv.h>

#include <array>
#include <cstring>
#include <map>

#include "platform/path_text.h"

namespace quentar::platform {
namespace {

// The default code page: that of most Windows systems' ANSI, so that a Linux tree gives the
// names a Windows one does.
constexpr unsigned kLinuxDefault = 1252;

unsigned resolved(unsigned codePage) {
    return codePage == kDefaultCodePage ? kLinuxDefault : codePage;
}

// The code pages names may be in: the Windows ones with a conversion of the C library's.
const char* iconvName(unsigned codePage) {
    switch (codePage) {
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 1250:
            return "CP1250";
        case 1251:
            return "CP1251";
        case 1252:
            return "CP1252";
        case 1253:
            return "CP1253";
        case 1254:
            return "CP1254";
        case 1255:
            return "CP1255";
        case 1256:
            return "CP1256";
        case 1257:
            return "CP1257";
        case 1258:
            return "CP1258";
        case kUtf8CodePage:
            return "UTF-8";
        default:
            return nullptr;
    }
}

// The conversions of this thread, opened once each, and the character lengths of each code page
// (an extraction of many names asks for them once a name).
struct Converters {
    std::map<std::pair<unsigned, bool>, iconv_t> open;
    std::map<unsigned, std::array<unsigned char, 256>> lengths;
    ~Converters() {
        for (auto& [key, cd] : open) {
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        }
    }
    // Path texts (UTF-8) into the code page, or back.
    iconv_t of(unsigned codePage, bool intoCodePage) {
        const auto key = std::make_pair(codePage, intoCodePage);
        auto found = open.find(key);
        if (found != open.end()) return found->second;
        const char* name = iconvName(codePage);
        iconv_t cd = reinterpret_cast<iconv_t>(-1);
        if (name != nullptr)
            cd = intoCodePage ? iconv_open(name, "UTF-8") : iconv_open("UTF-8", name);
        open.emplace(key, cd);
        return cd;
    }
};

thread_local Converters converters;

// `in` through the conversion, whole; false for anything it cannot turn, or turns only in part.
bool convert(iconv_t cd, const std::string& in, std::string& out) {
    out.clear();
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (in.empty()) return true;
    std::string buffer(in.size() * 4 + 16, '\0');
    char* source = const_cast<char*>(in.data());
    std::size_t sourceLeft = in.size();
    char* target = buffer.data();
    std::size_t targetLeft = buffer.size();
    if (iconv(cd, &source, &sourceLeft, &target, &targetLeft) == static_cast<std::size_t>(-1) ||
        sourceLeft != 0) {
        return false;
    }
    // A conversion that holds a character back (combining marks) gives it at the end.
    if (iconv(cd, nullptr, nullptr, &target, &targetLeft) == static_cast<std::size_t>(-1)) {
        return false;
    }
    out.assign(buffer.data(), buffer.size() - targetLeft);
    return true;
}

}  // namespace

// POSIX paths are bytes; the companion reads them as UTF-8 where it turns them into names.
void usePathsInUtf8() {}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool codePageKnown(unsigned codePage) {
    return converters.of(resolved(codePage), true) != reinterpret_cast<iconv_t>(-1) &&
           converters.of(resolved(codePage), false) != reinterpret_cast<iconv_t>(-1);
}

bool archiveNameOf(const std::string& pathText, std::string& name, unsigned codePage) {
    return convert(converters.of(resolved(codePage), true), pathText, name);
}

bool pathTextOf(const std::string& name, std::string& pathText, unsigned codePage) {
    return convert(converters.of(resolved(codePage), false), name, pathText);
}

namespace {

void measureCharacters(unsigned codePage, unsigned char lengths[256]) {
    for (unsigned byte = 0; byte < 256; ++byte) lengths[byte] = 1;
    if (codePage == kUtf8CodePage) {
        for (unsigned byte = 0xC2; byte <= 0xF4; ++byte) {
            lengths[byte] = static_cast<unsigned char>(byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4);
        }
        return;
    }
    // A byte that begins a character of two is one the conversion takes as incomplete alone.
    iconv_t cd = converters.of(codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (unsigned byte = 0x80; byte < 256; ++byte) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(byte);
        char* source = &in;
        std::size_t sourceLeft = 1;
        char out[16];
        char* target = out;
        std::size_t targetLeft = sizeof out;
        if (iconv(cd, &source, &sourceLeft, &target, &targetLeft) == static_cast<std::size_t>(-1) &&
            errno == EINVAL) {
            lengths[byte] = 2;
        }
    }
}

}  // namespace

void characterLengths(unsigned codePage, unsigned char lengths[256]) {
    codePage = resolved(codePage);
    auto found = converters.lengths.find(codePage);
    if (found == converters.lengths.end()) {
        std::array<unsigned char, 256> measured{};
        measureCharacters(codePage, measured.data());
        found = converters.lengths.emplace(codePage, measured).first;
    }
    std::memcpy(lengths, found->second.data(), 256);
}

}  // namespace quentar::platform

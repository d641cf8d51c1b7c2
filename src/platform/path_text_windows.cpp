/*
 * Turns path texts and archive names into one another, with UTF-16 as the middle step of each real
 * conversion. One process-wide flag decides whether path texts are UTF-8 or in the ANSI code page,
 * so it has to be set before the first conversion; texts made before and after it would not agree.
 * A conversion that would change or lose a character fails, except that ANSI path bytes are
 * widened without a validity check.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include "platform/path_text.h"
#include "platform/path_text_windows.h"

namespace quentar::platform {
namespace {

// A plain variable without a lock: set it before other threads convert paths. Nothing sets it
// back.
bool utf8Paths = false;

}  // namespace

void usePathsInUtf8() { utf8Paths = true; }

unsigned pathCodePage() { return utf8Paths ? CP_UTF8 : CP_ACP; }

bool wideOf(const std::string& text, unsigned codePage, std::wstring& wide) {
    wide.clear();
    // An empty text is answered here because the system call returns 0 for it, which below means
    // failure.
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    // The first call only counts the UTF-16 units and the second fills exactly that many. The
    // length is passed, so no terminator is counted.
    const int count = ::MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (count <= 0) return false;
    wide.resize(static_cast<std::size_t>(count));
    return ::MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), count) == count;
}

bool narrowOf(const std::wstring& wide, unsigned codePage, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    const int length = static_cast<int>(wide.size());
    // A character the code page cannot spell must not turn into another one ('?' or a "best
    // fit"): that would store or open another name.
    BOOL usedDefault = FALSE;
    // For UTF-8 the system call fails if given this pointer, so there WC_ERR_INVALID_CHARS does
    // the refusing, of unpaired surrogates.
    BOOL* lossy = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int count =
        ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, lossy);
    if (count <= 0 || usedDefault) return false;
    text.resize(static_cast<std::size_t>(count));
    return ::WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), count, nullptr,
                                 lossy) == count &&
           !usedDefault;
}

// An empty result stands for an empty path and for one that cannot be converted alike.
std::wstring systemPath(const char* path) {
    std::wstring wide;
    if (!wideOf(path, pathCodePage(), wide)) wide.clear();
    return wide;
}

std::string pathTextOfSystem(const wchar_t* wide) {
    std::string text;
    if (!narrowOf(wide, pathCodePage(), text)) text.clear();
    return text;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    if (!utf8Paths) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return arguments;
    for (int i = 1; i < count; ++i) {
        std::string text;
        // Text that is no Unicode (an unpaired surrogate) keeps the ANSI form the run-time made.
        if (!narrowOf(wide[i], CP_UTF8, text) && i < argc) text = argv[i];
        // An argument with neither form is still added, empty, so that those behind it keep their
        // positions.
        arguments.push_back(text);
    }
    ::LocalFree(wide);
    return arguments;
}

namespace {

unsigned namesCodePage(unsigned codePage) {
    return codePage == kDefaultCodePage ? CP_ACP : codePage;
}

// `text` in `codePage` to UTF-16, refusing bytes that are no text there in every code page (the
// conversion of paths takes the ANSI code page's as the run-time does).
bool strictWideOf(const std::string& text, unsigned codePage, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    const int count =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (count <= 0) return false;
    wide.resize(static_cast<std::size_t>(count));
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                                 count) == count;
}

}  // namespace

bool codePageKnown(unsigned codePage) {
    if (codePage == kDefaultCodePage || codePage == CP_UTF8) return true;
    CPINFO info;
    return ::IsValidCodePage(codePage) != 0 && ::GetCPInfo(codePage, &info) != 0;
}

bool archiveNameOf(const std::string& pathText, std::string& name, unsigned codePage) {
    // The tool's own path texts are the ANSI code page's bytes, which it stores as they are.
    if (!utf8Paths && codePage == kDefaultCodePage) {
        name = pathText;
        return true;
    }
    std::wstring wide;
    // With UTF-8 paths and code page 1252, the bytes C3 A9 become U+00E9 and then the single byte
    // E9; a Cyrillic letter has no byte there, so the result is false.
    return wideOf(pathText, pathCodePage(), wide) && narrowOf(wide, namesCodePage(codePage), name);
}

bool pathTextOf(const std::string& name, std::string& pathText, unsigned codePage) {
    if (!utf8Paths && codePage == kDefaultCodePage) {
        pathText = name;
        return true;
    }
    std::wstring wide;
    // A name cut inside a character is refused: in code page 932 a final lone 81 gives false.
    return strictWideOf(name, namesCodePage(codePage), wide) &&
           narrowOf(wide, pathCodePage(), pathText);
}

void characterLengths(unsigned codePage, unsigned char lengths[256]) {
    for (unsigned byte = 0; byte < 256; ++byte) lengths[byte] = 1;
    const unsigned system = namesCodePage(codePage);
    if (system == CP_UTF8) {
        // Continuation bytes (80 to BF) and bytes that begin no valid UTF-8 character (C0, C1, F5
        // and up) keep length 1. C3 gets 2, E2 gets 3, F0 gets 4.
        for (unsigned byte = 0xC2; byte <= 0xF4; ++byte) {
            lengths[byte] = static_cast<unsigned char>(byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4);
        }
        return;
    }
    CPINFO info;
    if (::GetCPInfo(system, &info) == 0) return;
    // LeadByte holds pairs of first and last lead byte, both inclusive, ended by zeros. Code page
    // 932 has 81 to 9F and E0 to FC, which get 2; a single-byte code page has no pair and keeps 1
    // throughout.
    for (unsigned range = 0; range + 1 < MAX_LEADBYTES && info.LeadByte[range] != 0; range += 2) {
        for (unsigned byte = info.LeadByte[range]; byte <= info.LeadByte[range + 1]; ++byte) {
            lengths[byte] = 2;
        }
    }
}

}  // namespace quentar::platform

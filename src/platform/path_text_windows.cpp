/*
 * Converts between path texts, archive names and UTF-16, with one process-wide flag choosing
 * whether path texts are UTF-8 or ANSI. wideOf and narrowOf do the converting, and systemPath,
 * pathTextOfSystem and the name functions build on them. The flag has to be set before a path is
 * converted, or the same bytes are read in two code pages.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include "platform/path_text.h"
#include "platform/path_text_windows.h"

namespace quentar::platform {
namespace {

bool utf8Paths = false;

}  // namespace

void usePathsInUtf8() { utf8Paths = true; }

unsigned pathCodePage() { return utf8Paths ? CP_UTF8 : CP_ACP; }

bool wideOf(const std::string& text, unsigned codePage, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    // Strict for UTF-8, where a malformed sequence must fail instead of becoming a replacement
    // character.
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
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
    // The system rejects a used-default pointer for UTF-8; there WC_ERR_INVALID_CHARS makes the
    // call fail instead.
    BOOL* lossy = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const int count =
        ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr, lossy);
    if (count <= 0 || usedDefault) return false;
    text.resize(static_cast<std::size_t>(count));
    // The flag is tested after the call that sets it; keep this order.
    return ::WideCharToMultiByte(codePage, flags, wide.data(), length, text.data(), count, nullptr,
                                 lossy) == count &&
           !usedDefault;
}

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
        // narrowOf clears `text` first, so an argument that fails at or beyond argc, which may
        // differ from this parse's count, stays as an empty one and the later ones keep their
        // positions.
        std::string text;
        // Text that is no Unicode (an unpaired surrogate) keeps the ANSI form the run-time made.
        if (!narrowOf(wide[i], CP_UTF8, text) && i < argc) text = argv[i];
        arguments.push_back(text);
    }
    ::LocalFree(wide);
    return arguments;
}

bool archiveNameOf(const std::string& pathText, std::string& name) {
    if (!utf8Paths) {
        name = pathText;
        return true;
    }
    std::wstring wide;
    // Goes through UTF-16: on code page 1252 the bytes C3 A9 become U+00E9 and then the single
    // byte E9. `name` counts only when both steps succeed.
    return wideOf(pathText, CP_UTF8, wide) && narrowOf(wide, CP_ACP, name);
}

bool pathTextOf(const std::string& name, std::string& pathText) {
    if (!utf8Paths) {
        pathText = name;
        return true;
    }
    std::wstring wide;
    return wideOf(name, CP_ACP, wide) && narrowOf(wide, CP_UTF8, pathText);
}

}  // namespace quentar::platform

// The Windows backend's conversions between path texts and the UTF-16 of the system's calls.
#pragma once

#include <string>

namespace quentar::platform {

// CP_UTF8 once usePathsInUtf8 was called, else the ANSI code page (CP_ACP).
unsigned pathCodePage();

// `text` in `codePage` to UTF-16; false for bytes that are no text in it.
bool wideOf(const std::string& text, unsigned codePage, std::wstring& wide);

// UTF-16 to `codePage`; false for a character the code page cannot spell.
bool narrowOf(const std::wstring& wide, unsigned codePage, std::string& text);

// A path text as the system's wide calls take it; empty (which no call opens) when it is no
// text in the path code page.
std::wstring systemPath(const char* path);

// A path or a name the system gave in UTF-16 as a path text; empty when the path code page
// cannot spell it.
std::string pathTextOfSystem(const wchar_t* wide);

}  // namespace quentar::platform

// Paths as std::filesystem holds them and as the platform layer takes them. The companion's
// path texts are UTF-8 where the system has another form for paths (Windows); the conversions
// of std::filesystem's own narrow strings follow the ANSI code page there, so they are never
// used: texts go in and out as UTF-8. On POSIX both ways keep the bytes as they are.
#pragma once

#include <filesystem>
#include <string>

namespace quentar::platform {

inline std::filesystem::path pathOf(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quentar::platform

/*
 * Counts finished work and redraws a 40-character bar on a terminal, with two time checks limiting
 * how often it is drawn.
 */
#include "companion/progress_bar.h"

#include <cstdio>

namespace quentar::companion {

void clearProgress(ProgressBar& progress) {
    if (progress.shown) std::fputs("\r\033[K", stderr);
    progress.shown = false;
}

void advanceProgress(ProgressBar& progress, std::uint64_t count) {
    progress.done += count;
    if (!progress.terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - progress.start < std::chrono::seconds(1)) return;
    // After clearProgress the wait is skipped, so the bar returns at the next count.
    if (progress.shown && now - progress.lastShown < std::chrono::milliseconds(100)) return;
    progress.lastShown = now;
    progress.shown = true;
    // A total of zero would divide by zero. With 50 of 200 done, percent is 25 and 10 of the 40
    // places are filled.
    const std::uint64_t total = progress.total == 0 ? 1 : progress.total;
    const auto percent = static_cast<unsigned>(progress.done * 100 / total);
    char bar[41];
    for (unsigned i = 0; i < 40; ++i) bar[i] = i < percent * 40 / 100 ? '#' : '.';
    bar[40] = '\0';
    std::fprintf(stderr, "\r[%s] %3u%%", bar, percent);
    std::fflush(stderr);
}

}  // namespace quentar::companion

// A bar on standard error for the runs that take over a second, when it is a terminal: add,
// extract and verify count their work into it. Nothing is shown on a pipe or a file, so that
// what the commands print stays the same wherever their streams go.
#pragma once

#include <chrono>
#include <cstdint>

namespace quentar::companion {

struct ProgressBar {
    std::uint64_t total = 0;  // the units of work in all (sectors, bytes: the command's own)
    std::uint64_t done = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown{};
    bool terminal = false;  // standard error is a terminal: set by the command
    bool shown = false;
};

// Counts `count` more units done and, once a second has passed, redraws the bar at most every
// tenth of a second.
void advanceProgress(ProgressBar& progress, std::uint64_t count);

// Takes the bar off the terminal, so that a line printed next starts clean.
void clearProgress(ProgressBar& progress);

}  // namespace quentar::companion

/*
 * Rebuilds, from a log of file operations, archive images that a power loss could leave, and
 * tallies how an addition judges them. The log is cut at the flushes that succeeded: what came
 * before a window counts as durable, while the window's own pages and truncates may each land or
 * be lost. For each window, forEachCrashImage passes a selection of such images to a callback,
 * then folds the whole window into the durable image, so windows have to be walked in log order.
 * judgePowerLoss supplies the callback that sorts the verdicts.
 */
#include "tests/safety/power_loss.h"

#include <algorithm>
#include <functional>
#include <random>

namespace quentar::testing {
namespace {

constexpr std::uint64_t kPage = 512;

// A write cut at page boundaries, or a truncate.
struct Piece {
    bool truncate = false;
    std::uint64_t position = 0;  // the size, for a truncate
    std::string bytes;
    std::size_t event = 0;  // the write or truncate it belongs to
};

struct Window {
    // Stays 0 for the first window, which starts with the run and not with a flush.
    std::size_t flushIndex = 0;  // the log index of the flush that opens the window
    std::vector<Piece> pieces;
    std::size_t events = 0;
};

// With data false a write only extends the image to the size it would need, and bytes already
// there stay as they were; a truncate takes effect either way.
void apply(Bytes& image, const Piece& piece, bool data = true) {
    if (piece.truncate) {
        image.resize(piece.position);
        return;
    }
    const std::uint64_t end = piece.position + piece.bytes.size();
    if (image.size() < end) image.resize(end);
    if (data) std::copy(piece.bytes.begin(), piece.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(piece.position));
}

std::vector<Piece> piecesOf(const LoggedOp& op, std::size_t event) {
    std::vector<Piece> pieces;
    if (op.op() == FaultOp::Truncate) {
        // A truncate is never divided, so it lands whole or not at all.
        pieces.push_back(Piece{true, op.record.position, {}, event});
        return pieces;
    }
    std::uint64_t at = op.record.position;
    std::size_t done = 0;
    while (done < op.data.size()) {
        // Only the first piece can start inside a page: 100 bytes at position 1000 give 24 bytes
        // at 1000, then 76 at 1024.
        const std::uint64_t room = kPage - at % kPage;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, op.data.size() - done));
        pieces.push_back(Piece{false, at, op.data.substr(done, take), event});
        at += take;
        done += take;
    }
    return pieces;
}

}  // namespace

std::int64_t writeHandleOf(const std::vector<LoggedOp>& log) {
    for (const LoggedOp& op : log) {
        if (op.op() == FaultOp::OpenWrite && op.record.result == 1) return op.record.handle;
    }
    return -1;
}

void forEachCrashImage(
    const Bytes& before, const std::vector<LoggedOp>& log,
    const std::function<void(const Bytes& image, const std::string& where)>& visit) {
    const std::int64_t handle = writeHandleOf(log);
    // Cut the run into windows: each opens with a flush that succeeded and holds the
    // archive's writes and truncates up to the next one.
    std::vector<Window> windows(1);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const LoggedOp& op = log[i];
        // Flushes of other handles are skipped too, so they open no window. With no write handle
        // nothing is collected, and the unchanged archive is the only image visited.
        if (op.record.handle != handle || handle < 0) continue;
        const bool write = (op.op() == FaultOp::Write || op.op() == FaultOp::Copy) && !op.data.empty();
        const bool truncate = op.op() == FaultOp::Truncate && op.record.result == 1;
        if (write || truncate) {
            Window& open = windows.back();
            // The pieces of one operation share its number within the window, so they can later be
            // kept together.
            for (Piece& piece : piecesOf(op, open.events)) open.pieces.push_back(std::move(piece));
            ++open.events;
        } else if (op.op() == FaultOp::Flush && op.record.result == 1) {
            // A flush that failed does not get here, so the writes on both sides of it stay in one
            // window and may still be lost.
            windows.push_back(Window{i, {}, 0});
        }
    }

    Bytes durable = before;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const Window& window = windows[w];
        const std::size_t n = window.pieces.size();
        // A fixed seed per window makes the random choices repeat from run to run.
        std::mt19937 random(static_cast<std::uint32_t>(1234 + w));
        auto visitImage = [&](const Bytes& image, const std::string& choice) {
            visit(image, "after the flush at operation " + std::to_string(window.flushIndex) +
                             ", " + choice);
        };
        auto visitKept = [&](const std::vector<bool>& kept, const std::string& choice) {
            Bytes image = durable;
            // Kept pieces go on in log order, so where two overlap the later one wins.
            for (std::size_t i = 0; i < n; ++i) {
                if (kept[i]) apply(image, window.pieces[i]);
            }
            visitImage(image, choice);
        };

        visitKept(std::vector<bool>(n, false), "all dropped");
        if (n == 0) continue;
        visitKept(std::vector<bool>(n, true), "all kept");
        // The file grew as if everything had landed, but none of the new bytes did.
        {
            Bytes image = durable;
            for (const Piece& piece : window.pieces) apply(image, piece, false);
            visitImage(image, "sizes kept, data dropped");
        }
        // One operation lands alone, even if it was issued after others that are lost.
        for (std::size_t e = 0; e < window.events; ++e) {
            std::vector<bool> kept(n);
            for (std::size_t i = 0; i < n; ++i) kept[i] = window.pieces[i].event == e;
            visitKept(kept, "only write " + std::to_string(e) + " kept");
        }
        // Torn in the order of writing: every prefix of pages when there are few, else an
        // even spread of them (the first half among them).
        const std::size_t step = n <= 64 ? 1 : n / 64;
        // None and all were visited above, so prefixes run from 1 to below n. With 200 pieces the
        // step is 3: 1, 4, 7, up to 199.
        for (std::size_t prefix = 1; prefix < n; prefix += step) {
            std::vector<bool> kept(n);
            for (std::size_t i = 0; i < prefix; ++i) kept[i] = true;
            visitKept(kept, "first " + std::to_string(prefix) + " pages kept");
        }
        {
            // The stride can miss the half: 300 pieces with step 4 visit 149 and 153, but not 150.
            std::vector<bool> kept(n);
            for (std::size_t i = 0; i < (n + 1) / 2; ++i) kept[i] = true;
            visitKept(kept, "first half of the pages kept");
        }
        for (int round = 0; round < 12; ++round) {
            std::vector<bool> kept(n);
            for (std::size_t i = 0; i < n; ++i) kept[i] = (random() & 1) != 0;
            visitKept(kept, "random pages kept, round " + std::to_string(round));
        }
        // The next window opens with a flush that succeeded, so all of this one is durable from
        // there on.
        for (const Piece& piece : window.pieces) apply(durable, piece);
    }
}

// Adds to the tally without resetting it, so one tally can gather several runs; a lost image is
// recorded with the place and the reason.
void judgePowerLoss(const Addition& addition, const Bytes& before, const std::vector<LoggedOp>& log,
                    CrashTally& tally) {
    forEachCrashImage(before, log, [&](const Bytes& image, const std::string& where) {
        std::string why;
        ++tally.judged;
        switch (addition.judge(image, &why)) {
            case Verdict::Original:
                ++tally.original;
                break;
            case Verdict::Completed:
                ++tally.completed;
                break;
            case Verdict::Lost:
                tally.lost.push_back(where + ": " + why);
                break;
        }
    });
}

}  // namespace quentar::testing

/*
 * Turns entries into a table for the terminal in two steps: the figures become texts in rows
 * first, and only then are the columns measured and padded, since a width is known once its
 * longest cell is. printFileListing drives it: it builds the rows, takes the sums from totalsOf
 * and hands the lot to printRows. For a whole archive it then goes back to the archive for the
 * unnamed entries and the unreached blocks. The ratio and sector-kind helpers work without the
 * table.
 */
#include "companion/file_listing.h"

#include <algorithm>
#include <cstdio>

#include "companion/options.h"
#include "quentar/format.h"
#include "quentar/text.h"

namespace quentar::companion {
namespace {

std::string fileCount(std::uint64_t files) {
    return decimal(files) + (files == 1 ? " file" : " files");
}

// Locale 0 goes unmarked; another locale is added to the name, so that entries of one name in
// several locales can be told apart.
std::string nameWithLocale(const Entry& file) {
    std::string text = shownName(file.name);
    if (file.locale != 0) text += " (locale " + hex(file.locale, 4) + ")";
    return text;
}

// "size S, stored C (ratio R), MODE" of a block in the table.
std::string blockSummary(std::uint64_t size, std::uint64_t storedSize, const std::string& mode) {
    // ratioText takes the stored size first, the reverse of this function's own order. Both are
    // plain 64-bit numbers, so swapped arguments would still compile.
    const std::string ratio = ratioText(storedSize, size);
    return "size " + decimal(size) + ", stored " + decimal(storedSize) +
           (ratio.empty() ? "" : " (ratio " + ratio + ")") + ", " + mode;
}

struct Row {
    std::string size;
    std::string stored;
    std::string ratio;
    std::string mode;
    std::string name;
};

// Figures stand to the right of their columns and the mode to the left. The name comes last and is
// not padded, so a long one widens no column.
void printRows(const std::vector<Row>& rows) {
    std::size_t widths[4] = {};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.size.size());
        widths[1] = std::max(widths[1], row.stored.size());
        widths[2] = std::max(widths[2], row.ratio.size());
        widths[3] = std::max(widths[3], row.mode.size());
    }
    for (const Row& row : rows) {
        std::string line;
        const auto right = [&line](const std::string& text, std::size_t width) {
            // The subtraction is unsigned and can't wrap, because each width is the maximum over
            // these same rows. A "12" below the caption "size" gets 4 - 2 = 2 blanks in front.
            line.append(width - text.size(), ' ').append(text).append("  ");
        };
        right(row.size, widths[0]);
        right(row.stored, widths[1]);
        right(row.ratio, widths[2]);
        line.append(row.mode).append(widths[3] - row.mode.size(), ' ').append("  ");
        line += row.name;
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

FileTotals totalsOf(const std::vector<Entry>& files) {
    // Both sides of the comparison go through storedName, so they meet in one spelling. The
    // constant is made at the first call and kept for the run.
    static const std::string kListfile = storedName(LISTFILE_NAME);
    FileTotals totals;
    for (const Entry& file : files) {
        // Only the (listfile) of locale 0 is left out; one in another locale counts as a file.
        if (file.locale == 0 && storedName(file.name) == kListfile) continue;
        ++totals.files;
        // An entry without data counts as a file but adds no bytes, so the number of files can
        // exceed what the sizes cover.
        if (!file.hasData) continue;
        totals.size += file.size;
        totals.storedSize += file.storedSize;
    }
    return totals;
}

std::string ratioText(std::uint64_t storedSize, std::uint64_t size) {
    if (size == 0) return "";
    char text[32];
    // 250 stored of 1000 gives "0.250". The largest 64-bit quotient has 20 digits before the
    // point, so 24 characters and the final null fit the buffer.
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(storedSize) / static_cast<double>(size));
    return text;
}

void nameSectorKinds(const Archive& archive, std::vector<Entry>& entries) {
    for (Entry& entry : entries) {
        // Uncompressed entries and deletion markers have no sector kinds to read and keep their
        // modeText.
        if ((entry.flags & BLOCK_COMPRESSED) == 0 || entry.deletionMarker) continue;
        const Result<std::vector<std::uint8_t>> types = archive.sectorTypes(entry);
        if (types) entry.modeText = storageText(entry.flags, *types);
    }
}

void printFileListing(const Archive& archive, const std::vector<Entry>& files, bool wholeArchive) {
    // The captions are an ordinary first row, so they take part in the widths and a column is
    // never narrower than its caption.
    std::vector<Row> rows{{"size", "stored", "ratio", "mode", "name"}};
    for (const Entry& file : files) {
        if (!file.hasData) {
            // The mode is printed as the entry carries it: whoever wants sector kinds for the
            // named files calls nameSectorKinds on them before this function.
            rows.push_back({"-", "-", "-", file.modeText, nameWithLocale(file)});
            continue;
        }
        const std::string ratio = ratioText(file.storedSize, file.size);
        rows.push_back({decimal(file.size), decimal(file.storedSize), ratio.empty() ? "-" : ratio,
                        file.modeText, nameWithLocale(file)});
    }
    const FileTotals totals = totalsOf(files);
    const std::string ratio = ratioText(totals.storedSize, totals.size);
    Row total{decimal(totals.size), decimal(totals.storedSize), ratio.empty() ? "-" : ratio, "",
              fileCount(totals.files)};
    // The rule of dashes needs the widths before printRows measures them, so they are found here
    // from the total and every row so far. The mode column gets no dashes, and the last one gets
    // as many as the total's text has characters: seven for "3 files".
    std::size_t widths[3] = {total.size.size(), total.stored.size(), total.ratio.size()};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.size.size());
        widths[1] = std::max(widths[1], row.stored.size());
        widths[2] = std::max(widths[2], row.ratio.size());
    }
    rows.push_back({std::string(widths[0], '-'), std::string(widths[1], '-'),
                    std::string(widths[2], '-'), "", std::string(total.name.size(), '-')});
    rows.push_back(total);
    printRows(rows);
    if (!wholeArchive) return;

    std::vector<Entry> unnamed;
    for (Entry& entry : archive.entries()) {
        if (entry.name.empty()) unnamed.push_back(std::move(entry));
    }
    // These entries were just collected from the archive, so their sector kinds are still to be
    // filled in before they are printed.
    nameSectorKinds(archive, unnamed);
    if (!unnamed.empty()) {
        std::printf(
            "\n%s without a name in any listfile:\n",
            (decimal(unnamed.size()) + (unnamed.size() == 1 ? " entry" : " entries")).c_str());
    }
    for (const Entry& e : unnamed) {
        // Without data there are no block figures to show, and the mode's words stand alone.
        const std::string block =
            e.hasData ? "block " + decimal(e.block) + ": " +
                            blockSummary(e.size, e.storedSize, e.modeText)
                      : e.modeText;
        std::printf("  hashA %s, hashB %s, locale %s, %s\n", hex(e.hashA, 8).c_str(),
                    hex(e.hashB, 8).c_str(), hex(e.locale, 4).c_str(), block.c_str());
    }
    // The blocks no entry reaches are the compaction's business: one line counts them.
    std::uint64_t unreached = 0;
    std::uint64_t unreachedBytes = 0;
    for (const Layout::Block& block : archive.layout().blocks) {
        if (block.reached) continue;
        ++unreached;
        unreachedBytes += block.storedSize;
    }
    if (unreached != 0) {
        std::printf("\n%s that no entry reaches, %s stored (see --slots)\n",
                    (decimal(unreached) + (unreached == 1 ? " block" : " blocks")).c_str(),
                    (decimal(unreachedBytes) + (unreachedBytes == 1 ? " byte" : " bytes")).c_str());
    }
}

}  // namespace quentar::companion

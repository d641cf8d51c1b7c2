// add ARCHIVE [--mode M] [--rule PATTERN=M]... [--exclude PATTERN]... [--root DIR] [--locale L]
// [--files-from FILE [--null]] [--no-listfile] [--jobs N] [--quiet] PATH...: every file given,
// and every regular file below every folder given, in one update, followed by the archive's
// listfile kept exact. The archive afterwards is the one that adding the files one by one with
// the tool, in the same order, would leave, and then the listfile.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/archive_format.h"
#include "archive/format/names.h"
#include "archive/read/archive_reader.h"
#include "archive/read/file_bytes.h"
#include "archive/read/listfile.h"
#include "archive/edit/archive_edit.h"
#include "archive/update/sector_pipeline.h"
#include "archive/update/update.h"
#include "archive/tree/tree_plan.h"
#include "archive/tree/tree_walk.h"
#include "archive/read/known_names.h"
#include "companion/commands.h"
#include "archive/tree/file_rules.h"
#include "archive/edit/listfile_upkeep.h"
#include "companion/options.h"
#include "companion/progress_bar.h"
#include "archive/edit/update_messages.h"
#include "platform/file_api.h"
#include "platform/interrupts.h"
#include "platform/standard_streams.h"

namespace quentar::companion {
namespace {

using archive::UpdateStatus;

// The bar, and the update whose failures it makes way for.
struct Progress {
    const archive::ArchiveUpdate* update = nullptr;
    ProgressBar bar;
};

void showSectors(void* context, const archive::FileSource&, std::uint32_t count) {
    advanceProgress(static_cast<Progress*>(context)->bar, count);
}

void showFailure(void* context, UpdateStatus status, const char* path) {
    auto& progress = *static_cast<Progress*>(context);
    clearProgress(progress.bar);
    printUpdateFailure(*progress.update, status, path);
}

// The paths of --files-from: one a line (LF or CR LF), or NUL-separated; empty ones give none.
// `-` reads standard input.
bool pathsFrom(const char* list, bool nulSeparated, std::vector<std::string>& paths) {
    archive::Bytes content;
    std::string error;
    if (std::string(list) == "-") {
        const platform::FileHandle in = platform::standardInput();
        unsigned char piece[1 << 16];
        for (std::uint32_t got = 1; platform::isOpen(in) && got != 0;) {
            got = platform::readBytes(in, piece, sizeof piece);
            content.insert(content.end(), piece, piece + got);
        }
    } else if (!archive::readFileBytes(list, content, error)) {
        failWith(error);
        return false;
    }
    std::string path;
    for (std::size_t at = 0; at <= content.size(); ++at) {
        const bool end = at == content.size() || content[at] == (nulSeparated ? '\0' : '\n');
        if (!end) {
            path += static_cast<char>(content[at]);
            continue;
        }
        if (!nulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) paths.push_back(std::move(path));
        path.clear();
    }
    return true;
}

}  // namespace

void reportSkipped(const AddPlan& plan) {
    for (const std::string& path : plan.passedOver) {
        failWith(path + ": the archive itself: skipped");
    }
    for (const std::string& path : plan.skippedEmpty) {
        failWith(path + ": an empty file, which the archive cannot hold: skipped");
    }
}

std::string excludedCount(const AddPlan& plan) {
    const std::size_t folders = static_cast<std::size_t>(
        std::count_if(plan.excluded.begin(), plan.excluded.end(),
                      [](const std::string& name) { return name.back() == '\\'; }));
    const std::size_t files = plan.excluded.size() - folders;
    std::string text;
    if (files > 0) text = std::to_string(files) + (files == 1 ? " file" : " files");
    if (files > 0 && folders > 0) text += " and ";
    if (folders > 0) text += std::to_string(folders) + (folders == 1 ? " folder" : " folders");
    return text + " excluded";
}

int runAdd(const Arguments& arguments) {
    ParsedWords words;
    std::string problem;
    const std::vector<KnownOption> known = {
        {"--mode", true},         {"--rule", true},  {"--exclude", true},    {"--root", true},
        {"--locale", true},       {"--jobs", true},  {"--files-from", true}, {"--null", false},
        {"--no-listfile", false}, {"--quiet", false}};
    if (!parseWords(arguments, known, words, problem)) return usageProblem(problem);
    const bool listed = given(words, "--files-from");
    if (words.positional.empty() || (words.positional.size() < 2 && !listed)) {
        return usageProblem("add takes an archive and files or folders");
    }
    if (given(words, "--null") && !listed) return usageProblem("--null goes with --files-from");
    const char* archivePath = words.positional[0];
    // The modes and the locale are read exactly as the tool reads its mode word; only a mode's
    // lowest byte counts.
    FileRules rules;
    std::uint32_t locale = 0;
    std::uint64_t jobs = 0;
    if (!fileRulesOf(words, rules, problem) || !hexOption(words, "--locale", 0, locale, problem) ||
        !decimalOption(words, "--jobs", 1, 1024, archive::defaultThreadCount(), jobs, problem)) {
        return usageProblem(problem);
    }
    const bool withListfile = !given(words, "--no-listfile");
    const bool quiet = given(words, "--quiet");
    AddSettings settings;
    settings.root = given(words, "--root") ? lastValue(words, "--root") : ".";
    settings.paths.assign(words.positional.begin() + 1, words.positional.end());
    settings.rules = &rules;
    settings.locale = locale;
    settings.listfileKept = withListfile;
    settings.archivePath = archivePath;

    // A stop request during the update puts the archive back.
    platform::installInterruptHandlers();
    if (listed &&
        !pathsFrom(lastValue(words, "--files-from"), given(words, "--null"), settings.paths)) {
        return EXIT_FAILED;
    }
    // Everything that can be refused is refused before the archive is touched.
    AddPlan plan;
    if (!planAddition(settings, plan)) return EXIT_FAILED;
    reportSkipped(plan);
    if (plan.files.empty()) return failWith("no files to add");

    archive::ArchiveEdit edit;
    Progress progress;
    progress.update = &edit.update;
    progress.bar.terminal = platform::standardErrorIsTerminal();
    const archive::UpdateEvents events{&progress, nullptr, showSectors, nullptr, showFailure};
    if (const int begun = beginArchiveEdit(edit, archivePath, static_cast<std::uint32_t>(jobs), events);
        begun != EXIT_OK) {
        return begun;
    }
    for (const archive::FileSource& file : plan.files) archive::addFile(edit, file);
    ListfileUpkeep listfile;
    if (withListfile) {
        std::vector<std::string> spelled;
        for (const Planned& file : plan.planned) spelled.push_back(file.source.name);
        if (!readListfiles(edit, {}, archivePath, "; give --no-listfile to add without it",
                           listfile) ||
            !makeExactListfile(edit, spelled, archivePath, listfile)) {
            return EXIT_FAILED;
        }
        // add stores the listfile every time, in the mode the files get.
        storeListfile(edit, listfile, rules.mode);
    }
    progress.bar.total = archive::sectorsToWrite(edit);
    const int committed = commitArchiveEdit(edit);
    clearProgress(progress.bar);
    if (committed != EXIT_OK) return committed;
    if (!quiet) {
        for (std::size_t i = 0; i < edit.files.size(); ++i) {
            std::printf("%s  %u -> %u\n", edit.files[i].name, edit.files[i].size,
                        archive::addedFile(edit, i).compressedSize);
        }
    }
    // The closing line: what the run passed over, when it passed over anything.
    std::string closing;
    if (!plan.skippedEmpty.empty()) {
        closing = std::to_string(plan.skippedEmpty.size()) +
                  (plan.skippedEmpty.size() == 1 ? " empty file" : " empty files") + " skipped";
    }
    if (!plan.excluded.empty()) closing += (closing.empty() ? "" : ", ") + excludedCount(plan);
    if (!closing.empty()) failWith(closing);
    return EXIT_OK;
}

}  // namespace quentar::companion

// The public TreePlan over the tree part's plan of an addition.
#include "quentar/tree.h"

#include <memory>
#include <utility>

#include "archive/api/tree_state.h"
#include "archive/read/file_bytes.h"
#include "platform/file_api.h"
#include "platform/path_text.h"
#include "platform/standard_streams.h"
#include "quentar/archive.h"
#include "quentar/mode.h"
#include "quentar/text.h"

namespace quentar {

// The state is held by pointer, so moving a plan leaves the state's address, and every pointer
// into it, as it was. A plan moved from has no state: it may only be destroyed or assigned to, as
// the accessors below dereference the pointer unchecked.
TreePlan::TreePlan() : state_(std::make_unique<TreePlanState>()) {}
TreePlan::TreePlan(TreePlan&&) noexcept = default;
TreePlan& TreePlan::operator=(TreePlan&&) noexcept = default;
TreePlan::~TreePlan() = default;

const std::vector<PlannedFile>& TreePlan::files() const { return state_->files; }
const std::vector<std::string>& TreePlan::skippedEmpty() const {
    return state_->plan.skippedEmpty;
}
const std::vector<std::string>& TreePlan::excluded() const { return state_->plan.excluded; }
const std::vector<std::string>& TreePlan::passedOver() const { return state_->plan.passedOver; }

// Stops at the first fault. The code page comes first because the patterns are then spelled in it;
// the spelling itself is thrown away, only whether it succeeds counts.
Status checkSelection(const Selection& selection) {
    if (!platform::codePageKnown(selection.codePage)) {
        return Status(ErrorCode::InvalidArgument, "code page " + decimal(selection.codePage) +
                                                      ": not one names can be in here");
    }
    std::string spelled;
    for (const auto& [pattern, mode] : selection.rules) {
        if (pattern.empty()) return Status(ErrorCode::InvalidArgument, "a rule without a pattern");
        if (!platform::archiveNameOf(pattern, spelled, selection.codePage)) {
            return Status(ErrorCode::InvalidArgument,
                          pattern + ": a pattern the archive's code page cannot spell");
        }
    }
    for (const std::string& pattern : selection.excludes) {
        if (!platform::archiveNameOf(pattern, spelled, selection.codePage)) {
            return Status(ErrorCode::InvalidArgument,
                          pattern + ": a pattern the archive's code page cannot spell");
        }
    }
    return {};
}

namespace {

std::string withoutDashes(std::string_view name) {
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    return std::string(name);
}

}  // namespace

// Changes the selection only once the value has been accepted. A repeated mode, locale or codepage
// replaces the earlier one, while rules and excludes add up in the order given. Patterns are not
// tried against the code page here, since a later codepage option can still change it:
// checkSelection does that when planTree starts.
Status applySelectionOption(Selection& selection, std::string_view name, std::string_view value) {
    const std::string option = withoutDashes(name);
    const std::string text(value);
    const std::string shown = std::string(name) + (value.empty() ? "" : " " + text);
    if (option == "exclude-vcs") {
        if (!value.empty()) {
            return Status(ErrorCode::InvalidArgument, shown + ": exclude-vcs takes no value");
        }
        selection.excludeVcs = true;
        return {};
    }
    // Tested before the missing value, so that a misspelt option without a value is reported as
    // unknown and not as needing one.
    if (option != "mode" && option != "rule" && option != "exclude" && option != "locale" &&
        option != "codepage") {
        return Status(ErrorCode::InvalidArgument, "unknown option " + std::string(name));
    }
    if (value.empty())
        return Status(ErrorCode::InvalidArgument, std::string(name) + " needs a value");
    if (option == "mode" || option == "locale") {
        std::uint32_t word = 0;
        if (!readTypedHexWord(text.c_str(), word)) {
            return Status(ErrorCode::InvalidArgument,
                          shown + ": a hexadecimal number, such as 23 or 0x409");
        }
        if (option == "mode") {
            // Only the low byte is kept: 0x123 gives mode 0x23.
            selection.mode = word & 0xFF;
        } else {
            selection.locale = word;
        }
        return {};
    }
    if (option == "rule") {
        // The mode is a hexadecimal word, which holds no `=`: the last one ends the pattern.
        const std::size_t equals = text.rfind('=');
        std::uint32_t mode = 0;
        // `a=b=23` gives the pattern `a=b` and mode 0x23. The test for npos has to come first:
        // npos + 1 wraps to 0, and the whole text would be read as the mode. With nothing behind
        // the `=`, readTypedHexWord finds no digits and the rule is refused.
        if (equals == std::string::npos || equals == 0 ||
            !readTypedHexWord(text.c_str() + equals + 1, mode)) {
            return Status(ErrorCode::InvalidArgument,
                          shown + ": PATTERN=M, M a hexadecimal mode such as 23");
        }
        selection.rules.emplace_back(text.substr(0, equals), mode & 0xFF);
        return {};
    }
    if (option == "exclude") {
        selection.excludes.push_back(text);
        return {};
    }
    // Only codepage is left by now; a new option needs its own branch above as well as its name in
    // the test for unknown ones.
    Result<std::uint32_t> codePage = codePageNamed(text);
    if (!codePage)
        return Status(ErrorCode::InvalidArgument, shown + ": " + codePage.status().message());
    selection.codePage = *codePage;
    return {};
}

Status readRulesFile(const std::string& path, Selection& selection) {
    archive::Bytes content;
    std::string error;
    if (!archive::readFileBytes(path.c_str(), content, error)) {
        return Status(ErrorCode::ReadFailed, std::move(error));
    }
    const std::string text(content.begin(), content.end());
    std::uint32_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline ends at the text's end; `at` then becomes size + 1, which
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // Besides dropping the \r of a CRLF ending, this ensures that a blank behind the option's
        // name is followed by something else. The search for the value's start below relies on it:
        // substr throws when given npos.
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        std::size_t start = line.find_first_not_of(" \t");
        // A `#` starts a comment only as the first character that is not blank; further on it
        // belongs to the value, as in `exclude #old`. Skipped lines have been counted already, so
        // reported numbers match the file.
        if (start == std::string::npos || line[start] == '#') continue;
        const std::size_t nameEnd = line.find_first_of(" \t", start);
        const std::string name =
            line.substr(start, nameEnd == std::string::npos ? std::string::npos : nameEnd - start);
        // The value is all the rest of the line, inner blanks included: `rule my file=23` gives
        // the value `my file=23`.
        std::string value;
        if (nameEnd != std::string::npos)
            value = line.substr(line.find_first_not_of(" \t", nameEnd));
        // A line names an option without its dashes.
        Status applied = name.front() == '-'
                             ? Status(ErrorCode::InvalidArgument,
                                      name + ": an option without its dashes, such as mode 23")
                             : applySelectionOption(selection, name, value);
        if (!applied) {
            return Status(ErrorCode::InvalidArgument,
                          path + ":" + decimal(number) + ": " + applied.message());
        }
    }
    return {};
}

Result<std::vector<std::string>> readPathList(const std::string& list, bool nulSeparated) {
    archive::Bytes content;
    std::string error;
    if (list == "-") {
        const platform::FileHandle in = platform::standardInput();
        unsigned char piece[1 << 16];
        // `got` starts at 1 only to enter the loop; a read of 0 bytes ends it. An input that is
        // not open gives an empty list and no error.
        for (std::uint32_t got = 1; platform::isOpen(in) && got != 0;) {
            got = platform::readBytes(in, piece, sizeof piece);
            content.insert(content.end(), piece, piece + got);
        }
    } else if (!archive::readFileBytes(list.c_str(), content, error)) {
        return Status(ErrorCode::ReadFailed, std::move(error));
    }
    std::vector<std::string> paths;
    std::string path;
    // Runs one step past the last byte, so that a path with no separator behind it is still added.
    // The size test stands first in `end` and keeps that step from reading beyond the content.
    for (std::size_t at = 0; at <= content.size(); ++at) {
        const bool end = at == content.size() || content[at] == (nulSeparated ? '\0' : '\n');
        if (!end) {
            path += static_cast<char>(content[at]);
            continue;
        }
        // Only lines lose a \r, and just one; NUL-separated paths are kept byte for byte. Empty
        // paths are dropped, so `a`, an empty line and `b` give two paths.
        if (!nulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) paths.push_back(std::move(path));
        // Needed after the move too, which leaves the string valid but with unspecified content.
        path.clear();
    }
    return paths;
}

Result<TreePlan> planTree(const TreeRequest& request) {
    if (Status checked = checkSelection(request.selection); !checked) return checked;
    TreePlan plan;
    // Filled in place, as the settings take pointers to the rules and the path: they must point at
    // the state's own copies, which live as long as the plan, and not at the request, which may
    // end before it.
    TreePlanState& state = *plan.state_;
    state.rules = archive::fileRulesOf(request.selection);
    state.archivePath = request.archivePath;
    archive::AddSettings settings;
    settings.root = request.root;
    settings.paths = request.paths;
    settings.rules = &state.rules;
    settings.locale = request.selection.locale;
    settings.listfileKept = request.listfileKept;
    settings.archivePath = state.archivePath.c_str();
    settings.codePage = request.selection.codePage;
    std::vector<std::string> refusals;
    if (!archive::planAddition(settings, state.plan, refusals)) {
        std::string message;
        // One refusal a line, with no newline at the end: verify cuts a Refused message apart at
        // the newlines, and a trailing one would give it an empty refusal.
        for (const std::string& line : refusals) message += (message.empty() ? "" : "\n") + line;
        return Status(ErrorCode::Refused, std::move(message));
    }
    // `planned` and `files` run in parallel: index i is the same file in both, the first giving
    // path and name, the second mode and size. Reordering one without the other would mix up
    // files.
    for (std::size_t i = 0; i < state.plan.planned.size(); ++i) {
        const archive::Planned& planned = state.plan.planned[i];
        const archive::FileSource& file = state.plan.files[i];
        state.files.push_back(PlannedFile{planned.source.openPath, planned.source.name, file.mode,
                                          file.size, planned.source.walked});
    }
    return plan;
}

}  // namespace quentar

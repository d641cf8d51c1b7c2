// The public TreePlan over the tree part's plan of an addition.
#include "quentar/tree.h"

#include <memory>
#include <utility>

#include "archive/api/tree_state.h"
#include "archive/read/file_bytes.h"
#include "platform/file_api.h"
#include "platform/standard_streams.h"

namespace quentar {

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

Status checkSelection(const Selection& selection) {
    for (const auto& [pattern, mode] : selection.rules) {
        if (pattern.empty()) return Status(ErrorCode::InvalidArgument, "a rule without a pattern");
    }
    return {};
}

Result<std::vector<std::string>> readPathList(const std::string& list, bool nulSeparated) {
    archive::Bytes content;
    std::string error;
    if (list == "-") {
        const platform::FileHandle in = platform::standardInput();
        unsigned char piece[1 << 16];
        for (std::uint32_t got = 1; platform::isOpen(in) && got != 0;) {
            got = platform::readBytes(in, piece, sizeof piece);
            content.insert(content.end(), piece, piece + got);
        }
    } else if (!archive::readFileBytes(list.c_str(), content, error)) {
        return Status(ErrorCode::ReadFailed, std::move(error));
    }
    std::vector<std::string> paths;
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
    return paths;
}

Result<TreePlan> planTree(const TreeRequest& request) {
    if (Status checked = checkSelection(request.selection); !checked) return checked;
    TreePlan plan;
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
    std::vector<std::string> refusals;
    if (!archive::planAddition(settings, state.plan, refusals)) {
        std::string message;
        for (const std::string& line : refusals) message += (message.empty() ? "" : "\n") + line;
        return Status(ErrorCode::Refused, std::move(message));
    }
    for (std::size_t i = 0; i < state.plan.planned.size(); ++i) {
        const archive::Planned& planned = state.plan.planned[i];
        const archive::FileSource& file = state.plan.files[i];
        state.files.push_back(PlannedFile{planned.source.openPath, planned.source.name, file.mode,
                                          file.size, planned.source.walked});
    }
    return plan;
}

}  // namespace quentar

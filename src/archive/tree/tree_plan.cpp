#include "archive/tree/tree_plan.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/format/attributes.h"
#include "archive/format/names.h"
#include "archive/read/listfile.h"
#include "platform/file_api.h"

namespace quentar::archive {
namespace {

// The size and identity of every file at its first open; false when any cannot be stored.
bool takeSizes(const std::vector<Planned>& planned, std::vector<FileSource>& files,
               const platform::FileStamp* archiveStamp, std::vector<std::string>& refusals) {
    bool ok = true;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        std::string refusal;
        const AddSource& source = planned[i].source;
        if (!takeFileSize(source.openPath, archiveStamp, files[i], refusal,
                          source.stamped ? &source.seen : nullptr)) {
            refusals.push_back(std::move(refusal));
            ok = false;
        }
    }
    return ok;
}

bool stampOf(const char* path, platform::FileStamp& stamp) {
    const platform::FileHandle handle = platform::openForReading(path);
    if (!platform::isOpen(handle)) return false;
    const bool ok = platform::fileStamp(handle, &stamp);
    platform::closeFile(handle);
    return ok;
}

}  // namespace

bool takeFileSize(const std::string& path, const platform::FileStamp* archiveStamp,
                  FileSource& file, std::string& refusal, const platform::SeenFile* seen) {
    // One look gives both the size and the identity, and tells a file that cannot be opened;
    // the hold against writers is taken when it is read.
    const bool stamped = platform::readableFileStamp(path.c_str(), &file.stamp, seen);
    const std::uint64_t size = stamped ? file.stamp.size : UINT64_MAX;
    file.size = static_cast<std::uint32_t>(size);
    if (!stamped) {
        refusal = "cannot open " + path;
    } else if (size > UINT32_MAX) {
        refusal = path + ": 4 GiB or more, too large for the archive";
    } else if (archiveStamp != nullptr && platform::sameFile(file.stamp, *archiveStamp)) {
        refusal = path + ": the archive itself";
    } else {
        return true;
    }
    return false;
}

bool planAddition(const AddSettings& settings, AddPlan& plan, std::vector<std::string>& refusals) {
    const FileRules& rules = *settings.rules;
    const SourceFilter filter{
        [&](const std::string& name) { return isExcluded(rules, name); },
        [&](const std::string& folder) { return isExcludedBelow(rules, folder); }};
    // An archive kept inside the tree it is made of is no file of it: a walk passes it over.
    platform::FileStamp archiveStamp{};
    const bool haveArchiveStamp = stampOf(settings.archivePath, archiveStamp);
    PassedOver itself{archiveStamp, {}};
    std::vector<AddSource> sources =
        collectSources(settings.root, settings.paths, refusals, filter,
                       haveArchiveStamp ? &itself : nullptr, &plan.excluded, settings.codePage);
    plan.passedOver = std::move(itself.paths);
    std::sort(plan.excluded.begin(), plan.excluded.end());
    const std::string listfileName = storedName(LISTFILE_NAME);
    const std::string attributesName = storedName(ATTRIBUTES_NAME);
    plan.planned.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        plan.planned[i].source = std::move(sources[i]);
        const AddSource& source = plan.planned[i].source;
        plan.planned[i].storedName = storedName(source.name.c_str());
        if (!settings.listfileKept) continue;
        // Today's listfile could not read such a name back, nor tell the file from itself.
        if (!listfileCanCarry(source.name)) {
            refusals.push_back(source.openPath +
                               ": a name the listfile cannot carry (it holds a ; or a line break)");
        } else if (plan.planned[i].storedName == listfileName) {
            refusals.push_back(source.openPath + ": the name of the archive's own listfile");
        } else if (plan.planned[i].storedName == attributesName) {
            refusals.push_back(source.openPath + ": the name of the archive's own (attributes)");
        }
    }
    if (!refusals.empty()) return false;
    plan.files.assign(plan.planned.size(), FileSource{});
    if (!takeSizes(plan.planned, plan.files, haveArchiveStamp ? &archiveStamp : nullptr,
                   refusals)) {
        return false;
    }
    // The records point at the texts where they stay from now on.
    for (std::size_t i = 0; i < plan.planned.size(); ++i) {
        FileSource& file = plan.files[i];
        file.openPath = plan.planned[i].source.openPath.c_str();
        file.name = plan.planned[i].storedName.c_str();
        file.keyName = fileNamePart(file.name);
        file.mode = modeFor(rules, plan.planned[i].source.name);
        file.locale = settings.locale;
    }
    return true;
}

}  // namespace quentar::archive

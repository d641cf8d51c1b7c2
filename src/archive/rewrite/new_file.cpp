#include "archive/rewrite/new_file.h"

#include "platform/file_api.h"
#include "platform/replacement_file.h"
#include "platform/write_problem.h"

namespace quentar::archive {

bool writeNewFile(const char* path, const Bytes& bytes, std::string& error) {
    platform::noteWriteProblem(platform::WriteProblem::None);
    platform::ReplacementFile file;
    // Without a name until it is whole where the system can, so that a kill leaves nothing.
    if (!platform::createNewEntryAt(path, file)) {
        error = file.error;
        return false;
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t left = bytes.size() - done;
        const auto step = static_cast<std::uint32_t>(left < (1u << 20) ? left : (1u << 20));
        if (platform::writeBytes(file.handle, bytes.data() + done, step) != step) {
            error = file.unnamed ? "cannot write " + std::string(path) +
                                       platform::lastWriteReason() + "; it was not made"
                                 : "cannot write " + file.temporary + platform::lastWriteReason() +
                                       "; " + path + " was not made";
            platform::discardReplacement(file);
            return false;
        }
        done += step;
    }
    switch (platform::finishReplacement(file)) {
        case platform::Finish::Placed:
            return true;
        case platform::Finish::NotDurable:
            error = file.error;
            return false;
        case platform::Finish::Failed:
        case platform::Finish::Interrupted:
            break;
    }
    error = file.error + "; " + path + " was not made";
    return false;
}

}  // namespace quentar::archive

/*
 * Writes a byte buffer to a new file through a replacement that takes the path's name only in the
 * last step. Creation, the write loop and the finish each turn their own failure into a Status,
 * and a failed write discards the replacement before returning.
 */
#include "archive/rewrite/new_file.h"

#include "platform/file_api.h"
#include "platform/replacement_file.h"
#include "platform/write_problem.h"

namespace quentar::archive {

Status writeNewFile(const char* path, const Bytes& bytes) {
    platform::noteWriteProblem(platform::WriteProblem::None);
    platform::ReplacementFile file;
    // Without a name until it is whole where the system can, so that a kill leaves nothing.
    if (!platform::createNewEntryAt(path, file)) {
        // Looked at only after creation failed, so it chooses the error code and guards nothing.
        const bool there = platform::pathKind(path) != platform::PathKind::Missing ||
                           platform::isSymbolicLink(path);
        return Status(there ? ErrorCode::AlreadyExists : ErrorCode::WriteFailed, file.error);
    }
    // Steps of at most 1 MiB: 2,500,000 bytes go out as 1,048,576 twice, then 402,848. Empty input
    // skips the loop and still reaches the finish.
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t left = bytes.size() - done;
        const auto step = static_cast<std::uint32_t>(left < (1u << 20) ? left : (1u << 20));
        if (platform::writeBytes(file.handle, bytes.data() + done, step) != step) {
            // Built before the discard, while the write's reason and the temporary's name are
            // still at hand.
            std::string error = file.unnamed ? "cannot write " + std::string(path) +
                                                   platform::lastWriteReason() + "; it was not made"
                                             : "cannot write " + file.temporary +
                                                   platform::lastWriteReason() + "; " + path +
                                                   " was not made";
            platform::discardReplacement(file);
            return Status(ErrorCode::WriteFailed, std::move(error));
        }
        done += step;
    }
    switch (platform::finishReplacement(file)) {
        case platform::Finish::Placed:
            return {};
        case platform::Finish::NotDurable:
            return Status(ErrorCode::WriteFailed, file.error);
        case platform::Finish::Interrupted:
            return Status(ErrorCode::Interrupted, file.error + "; " + path + " was not made");
        case platform::Finish::Failed:
            break;
    }
    // The path is looked at again because another process may have taken the name during the
    // writing.
    return Status(platform::pathKind(path) != platform::PathKind::Missing ? ErrorCode::AlreadyExists
                                                                          : ErrorCode::WriteFailed,
                  file.error + "; " + path + " was not made");
}

}  // namespace quentar::archive

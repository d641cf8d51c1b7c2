/*
 * Remembers one write failure per thread: noting another overwrites it, and reading it clears
 * nothing, so lastWriteProblem and lastWriteReason agree however often they are called until the
 * next note.
 */
#include "platform/write_problem.h"

namespace quentar::platform {
namespace {

thread_local WriteProblem last = WriteProblem::None;

}  // namespace

void noteWriteProblem(WriteProblem problem) {
    last = problem;
}

WriteProblem lastWriteProblem() {
    return last;
}

std::string lastWriteReason() {
    switch (last) {
        case WriteProblem::DiskFull:
            return ": no space left on the disk";
        case WriteProblem::FileTooLarge:
            return ": the file would exceed the file size limit";
        case WriteProblem::None:
        case WriteProblem::Other:
            break;
    }
    return "";
}

}  // namespace quentar::platform

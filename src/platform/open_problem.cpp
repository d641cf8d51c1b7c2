/*
 * Keeps one failure reason per thread: a new note overwrites the last, and reading clears nothing.
 */
#include "platform/open_problem.h"

namespace quentar::platform {
namespace {

thread_local OpenProblem last = OpenProblem::None;

}  // namespace

void noteOpenProblem(OpenProblem problem) { last = problem; }

OpenProblem lastOpenProblem() { return last; }

}  // namespace quentar::platform

// What the backends of a file written beside its target share: the temporary's name and the
// order of the closing steps.
#include "platform/replacement_file.h"

#include <cstdint>

#include "platform/interrupts.h"
#include "platform/write_problem.h"

namespace quentar::platform {
namespace {

// FNV-1a, 64 bits: short, the same on every run and system, and spread enough that two
// targets of one folder do not meet (the temporary is made exclusively all the same).
std::uint64_t nameHash(const std::string& name) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

std::string temporaryBeside(const std::string& target) {
    const std::size_t slash = target.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(16, '0');
    std::uint64_t hash = nameHash(name);
    for (std::size_t i = 16; i-- > 0; hash >>= 4) hex[i] = kDigits[hash & 15];
    return folder + ".quentar-" + hex + ".tmp";
}

Finish finishReplacement(ReplacementFile& file, FileHandle* heldTarget) {
    file.error.clear();
    // An unnamed file is named in the lines by the path it is written for.
    const std::string written = file.unnamed ? file.target : file.temporary;
    if (!giveTargetAttributes(file)) {
        if (file.error.empty()) {
            file.error = "cannot give " + written + " the permissions of " + file.target;
        }
        discardReplacement(file);
        return Finish::Failed;
    }
    if (file.durable && !flushFile(file.handle)) {
        file.error = "cannot flush " + written + lastWriteReason();
        discardReplacement(file);
        return Finish::Failed;
    }
    if (interruptRequested()) {
        discardReplacement(file);
        return Finish::Interrupted;
    }
    if (!placeReplacement(file, heldTarget)) {
        if (file.placed) {
            if (file.error.empty()) {
                file.error =
                    file.target + " is in place, but that may not have reached the disk yet";
            }
            return Finish::NotDurable;
        }
        if (file.error.empty()) {
            file.error = file.unnamed
                             ? "cannot create " + file.target
                             : "cannot put " + file.temporary + " in the place of " + file.target;
        }
        discardReplacement(file);
        return Finish::Failed;
    }
    return Finish::Placed;
}

}  // namespace quentar::platform

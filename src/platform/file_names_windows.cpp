/*
 * Holds this build to the Windows naming rule, adding no exceptions.
 */
#include "platform/file_names.h"

namespace quentar::platform {

const char* nameFault(const std::string& component) {
    return windowsNameFault(component);
}

}  // namespace quentar::platform

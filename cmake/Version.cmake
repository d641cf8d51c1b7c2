# The version has one home, include/quentar/version.h, which C and C++ programs see too; the
# project, the companion's --version, the manual pages' check, the shared library's SONAME and
# the packages take it from there. Included ahead of project(), which it gives QUENTAR_VERSION.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/quentar/version.h quentar_version_lines
     REGEX "^#define QUENTAR_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "#define QUENTAR_VERSION_${part} ([0-9]+)" found "${quentar_version_lines}")
    if(NOT found)
        message(FATAL_ERROR "include/quentar/version.h defines no QUENTAR_VERSION_${part}")
    endif()
    set(quentar_version_${part} ${CMAKE_MATCH_1})
endforeach()
set(QUENTAR_VERSION ${quentar_version_MAJOR}.${quentar_version_MINOR}.${quentar_version_PATCH})
# The string a program prints must be the numbers it compares.
if(NOT quentar_version_lines MATCHES "#define QUENTAR_VERSION_STRING \"${QUENTAR_VERSION}\"")
    message(FATAL_ERROR "include/quentar/version.h: QUENTAR_VERSION_STRING is not ${QUENTAR_VERSION}")
endif()
unset(quentar_version_lines)

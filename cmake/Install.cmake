# Installing and packing: `cmake --install` puts quentar and quentar-archive in bin/ and their
# manual pages in share/man/man1/, so that `man quentar` works, and the library (the component
# `library`, cmake/Library.cmake); on Windows both executables, the README and the licence go
# into one zip (`cpack -G ZIP`, or the `package` target), without the library. Included by the
# root list after every target is defined.
include(GNUInstallDirs)

set(quentar_programs)
foreach(program quentar quentar-archive)
    if(TARGET ${program})
        list(APPEND quentar_programs ${program})
    endif()
endforeach()

if(WIN32)
    # The zip holds the two .exe files, the README and the licence at its top.
    install(TARGETS ${quentar_programs} RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
    install(TARGETS ${quentar_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/quentar.1 ${PROJECT_SOURCE_DIR}/docs/man/quentar-archive.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME quentar)
set(CPACK_PACKAGE_VERSION ${QUENTAR_ARCHIVE_VERSION})
set(CPACK_PACKAGE_VENDOR quentar)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Adds files to MPQ archives in place; makes, lists, extracts and verifies them")
set(CPACK_GENERATOR ZIP)
# The programs' own files only (the component every rule above is in).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
if(WIN32)
    set(CPACK_SYSTEM_NAME windows-x64)
endif()
include(CPack)

# Run as a test: every manual page's title line names the version the build carries, so that a
# release cannot ship pages of another one. -DVERSION=... -DPAGES=page;page
foreach(page ${PAGES})
    file(STRINGS ${page} title LIMIT_COUNT 1 REGEX "^\\.TH ")
    if(NOT title MATCHES "\"quentar ${VERSION}\"")
        message(FATAL_ERROR "${page}: its title line (${title}) does not name quentar ${VERSION}")
    endif()
    if(NOT title MATCHES "\"[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\"")
        message(FATAL_ERROR "${page}: its title line (${title}) carries no date")
    endif()
endforeach()

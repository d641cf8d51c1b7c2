# Run as a test: the library installed into a prefix of its own, then examples/c built against
# it as a user would, through find_package (shared, then static) and through pkg-config alone,
# with the build's own C compiler, and each program run on the fixture's archive: its output
# must be what the fixture holds. Nothing is fetched.
#   -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DFIXTURE -DVERSION -DLIBDIR -DC_COMPILER -DGENERATOR
#   -DMAKE_PROGRAM -DBUILD_TYPE -DPKG_CONFIG -DREADELF -DSANITIZE_FLAGS -DCOMPANION
# The program's entries must also be the ones the companion lists for the same archive.
cmake_minimum_required(VERSION 3.20)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command}: ${status}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
    if(NOT EXISTS ${path})
        message(FATAL_ERROR "the install put no ${path}")
    endif()
endfunction()

# The program's listing of the fixture, and its exit statuses and messages on failures.
function(check_program program)
    file(READ ${WORK_DIR}/expected.txt expected)
    execute_process(COMMAND ${program} ${WORK_DIR}/example.mpq "Units\\Footman.txt"
                    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
        message(FATAL_ERROR "${program}: exit ${status}\n--- printed\n${out}--- expected\n"
                            "${expected}--- errors\n${err}")
    endif()
    check_against_companion("${out}")
    set(cases "${WORK_DIR}/expected.txt|1|list_archive: .*expected.txt"
              "${WORK_DIR}/example.mpq,Units\\Peasant.txt|1|list_archive: UNITS\\\\PEASANT.TXT"
              "|2|usage: list_archive")
    foreach(case IN LISTS cases)
        string(REPLACE "|" ";" parts "${case}")
        list(GET parts 0 arguments)
        list(GET parts 1 want)
        list(GET parts 2 message)
        string(REPLACE "," ";" arguments "${arguments}")
        execute_process(COMMAND ${program} ${arguments} WORKING_DIRECTORY ${WORK_DIR}
                        RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
        if(NOT status EQUAL want OR NOT err MATCHES "^${message}")
            message(FATAL_ERROR "${program} ${arguments}: exit ${status}, not ${want}; "
                                "its errors: ${err}")
        endif()
    endforeach()
endfunction()

# The named entries the program printed ("NAME: S bytes, C stored, MODE") and those the
# companion's list shows ("S  C  RATIO  MODE  NAME"), as "S|C|MODE|NAME", must be the same.
function(check_against_companion printed)
    if(NOT COMPANION)
        return()
    endif()
    run(${COMPANION} list ${WORK_DIR}/example.mpq)
    string(REPLACE "\n" ";" rows "${out}")
    set(listed "")
    foreach(row IN LISTS rows)
        # The totals' row has no mode: only one run of spaces behind its ratio.
        if(row MATCHES "^ *([0-9]+) +([0-9]+) +[-0-9.]+ +([^ ].*[^ ])   *([^ ].*)$")
            list(APPEND listed "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}")
        endif()
    endforeach()
    string(REPLACE "\n" ";" lines "${printed}")
    set(shown "")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^\\(unnamed" AND
           line MATCHES "^([^:]+): ([0-9]+) bytes, ([0-9]+) stored, (.+)$")
            list(APPEND shown "${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}|${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(SORT listed)
    list(SORT shown)
    if(NOT listed STREQUAL shown)
        message(FATAL_ERROR "the program and the companion list other entries:\n${shown}\n${listed}")
    endif()
endfunction()

# Whether the program loads libquentar.so at run time.
function(check_linkage program shared)
    if(NOT READELF)
        return()
    endif()
    run(${READELF} -d ${program})
    string(FIND "${out}" "[libquentar.so" at)
    if(shared AND at EQUAL -1)
        message(FATAL_ERROR "${program} does not load the shared library:\n${out}")
    elseif(NOT shared AND NOT at EQUAL -1)
        message(FATAL_ERROR "${program} loads the shared library though linked statically")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component library)
foreach(file include/quentar/quentar.h include/quentar/archive.h include/quentar/version.h
             ${LIBDIR}/pkgconfig/quentar.pc ${LIBDIR}/cmake/quentar/quentarConfig.cmake
             ${LIBDIR}/cmake/quentar/quentarConfigVersion.cmake)
    expect_file(${prefix}/${file})
endforeach()
if(NOT WIN32)
    foreach(file libquentar.a libquentar.so libquentar.so.${VERSION})
        expect_file(${prefix}/${LIBDIR}/${file})
    endforeach()
endif()
run(${FIXTURE} ${WORK_DIR})

# find_package, with nothing but the prefix to find it by.
foreach(static OFF ON)
    set(build ${WORK_DIR}/find-package-static-${static})
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/c -B ${build} -G ${GENERATOR}
        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
        -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_C_FLAGS=-Werror ${SANITIZE_FLAGS}"
        "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
        -DQUENTAR_USE_STATIC_LIBS=${static})
    file(STRINGS ${build}/CMakeCache.txt found REGEX "^quentar_DIR:")
    if(NOT found STREQUAL "quentar_DIR:PATH=${prefix}/${LIBDIR}/cmake/quentar")
        message(FATAL_ERROR "find_package found another quentar: ${found}")
    endif()
    run(${CMAKE_COMMAND} --build ${build})
    check_program(${build}/list_archive)
    if(static)
        check_linkage(${build}/list_archive FALSE)
    else()
        check_linkage(${build}/list_archive TRUE)
    endif()
endforeach()

# pkg-config, and the compiler called by hand.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --modversion quentar)
if(NOT out STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "quentar.pc gives the version ${out}")
endif()
run(${PKG_CONFIG} --static --libs quentar)
if(NOT out MATCHES "-lquentar .*-pthread.*-lstdc\\+\\+")
    message(FATAL_ERROR "quentar.pc names not the static library's dependencies: ${out}")
endif()
foreach(library IN LISTS STREAM_LIBS)
    if(NOT out MATCHES " -l${library}( |\n|$)")
        message(FATAL_ERROR "quentar.pc does not name -l${library}, which the static library needs: ${out}")
    endif()
endforeach()
run(${PKG_CONFIG} --cflags quentar)
separate_arguments(cflags UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --libs quentar)
separate_arguments(libs UNIX_COMMAND "${out}")
run(${PKG_CONFIG} --variable=libdir quentar)
string(STRIP "${out}" libdir)
separate_arguments(sanitize UNIX_COMMAND "${SANITIZE_FLAGS}")
set(program ${WORK_DIR}/pkg-config/list_archive)
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${sanitize} ${cflags}
    ${SOURCE_DIR}/examples/c/list_archive.c -o ${program} ${libs} -Wl,-rpath,${libdir})
check_program(${program})
check_linkage(${program} TRUE)

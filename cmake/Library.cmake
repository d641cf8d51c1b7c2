# The installed library: libquentar.so.1 (on Windows quentar.dll with its import library
# libquentar.dll.a) and libquentar.a, built from the sources of quentar_library and of every
# part it links, with the platform layer's real backend (quentar_platform), position
# independent. The shared one exports only the C API's quentar_ functions. `cmake --install`
# puts both, the headers, a pkg-config file and a CMake package (find_package(quentar):
# quentar::quentar) into the component `library`. Included by the root list after every
# target is defined; a fuzz build has no use for it.
if(QUENTAR_FUZZ)
    return()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The parts: quentar_library and the backend, and every library of ours they link, with what
# they link from outside (threads; zlib and libbz2; shell32 on Windows). The source lists stay where they are.
set(quentar_parts)
set(quentar_outside)
set(quentar_pending quentar_library quentar_platform)
while(quentar_pending)
    list(POP_FRONT quentar_pending part)
    if(part IN_LIST quentar_parts)
        continue()
    endif()
    list(APPEND quentar_parts ${part})
    get_target_property(type ${part} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(linked ${part} INTERFACE_LINK_LIBRARIES)
    else()
        get_target_property(linked ${part} LINK_LIBRARIES)
    endif()
    foreach(item IN LISTS linked)
        if(item MATCHES "^quentar_" AND TARGET ${item})
            list(APPEND quentar_pending ${item})
        elseif(item AND NOT item IN_LIST quentar_outside)
            list(APPEND quentar_outside ${item})
        endif()
    endforeach()
endwhile()
if(quentar_parts MATCHES "faulty")
    message(FATAL_ERROR "the installed library would take a test backend: ${quentar_parts}")
endif()

set(quentar_sources)
set(quentar_definitions)
foreach(part IN LISTS quentar_parts)
    get_target_property(type ${part} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        continue()
    endif()
    get_target_property(sources ${part} SOURCES)
    get_target_property(directory ${part} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(NOT IS_ABSOLUTE ${source})
            set(source ${directory}/${source})
        endif()
        list(APPEND quentar_sources ${source})
    endforeach()
    list(APPEND quentar_definitions $<TARGET_PROPERTY:${part},COMPILE_DEFINITIONS>)
endforeach()

# The objects, compiled as every part is (warnings as errors, no exceptions), hidden but for
# what QUENTAR_API marks.
function(quentar_library_objects name)
    add_library(${name} OBJECT ${quentar_sources})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include
                                               ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${name} PRIVATE ${quentar_definitions} ${ARGN})
    target_link_libraries(${name} PRIVATE ${quentar_outside})
    quentar_tool_code(${name})
endfunction()

quentar_library_objects(quentar_objects)
if(WIN32)
    # The DLL's objects mark the C API dllexport; the static library's mark nothing.
    quentar_library_objects(quentar_shared_objects QUENTAR_BUILDING_SHARED)
    set(quentar_shared_objects quentar_shared_objects)
else()
    set(quentar_shared_objects quentar_objects)
endif()

set(quentar_public_include $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

add_library(quentar_shared SHARED $<TARGET_OBJECTS:${quentar_shared_objects}>)
set_target_properties(quentar_shared PROPERTIES OUTPUT_NAME quentar
                                                EXPORT_NAME shared
                                                LINKER_LANGUAGE CXX
                                                VERSION ${PROJECT_VERSION}
                                                SOVERSION ${PROJECT_VERSION_MAJOR}
                                                LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
                                                RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
                                                ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
target_include_directories(quentar_shared INTERFACE ${quentar_public_include})
target_link_libraries(quentar_shared PRIVATE ${quentar_outside})
if(WIN32)
    # quentar.dll, and libquentar.dll.a to link it by; a program that links it marks the calls
    # dllimport.
    set_target_properties(quentar_shared PROPERTIES PREFIX "")
    target_compile_definitions(quentar_shared INTERFACE QUENTAR_USING_SHARED)
elseif(NOT APPLE)
    # Nothing but the quentar_ functions leaves the library: the version script makes local
    # what the compiler's default visibility still shows (the C++ library's inline code).
    set(quentar_exports ${PROJECT_SOURCE_DIR}/src/archive/api/quentar.map)
    target_link_options(quentar_shared PRIVATE -Wl,--version-script=${quentar_exports})
    set_property(TARGET quentar_shared APPEND PROPERTY LINK_DEPENDS ${quentar_exports})
    if(NOT QUENTAR_SANITIZE)
        # Every call the library makes is in it or in the system's libraries.
        target_link_options(quentar_shared PRIVATE -Wl,--no-undefined)
    endif()
endif()

add_library(quentar_static STATIC $<TARGET_OBJECTS:quentar_objects>)
set_target_properties(quentar_static PROPERTIES OUTPUT_NAME quentar
                                                EXPORT_NAME static
                                                LINKER_LANGUAGE CXX
                                                ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
target_include_directories(quentar_static INTERFACE ${quentar_public_include})
target_link_libraries(quentar_static INTERFACE ${quentar_outside})
# Installed, it links zlib and libbz2 as the program's system has them (quentarConfig.cmake
# finds their packages).
target_link_libraries(quentar_static INTERFACE $<INSTALL_INTERFACE:ZLIB::ZLIB>)
if(QUENTAR_BZIP2)
    target_link_libraries(quentar_static INTERFACE $<INSTALL_INTERFACE:BZip2::BZip2>)
endif()

# ---- Install: headers, both libraries, quentar.pc, the CMake package ----

set(quentar_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quentar)
install(TARGETS quentar_shared quentar_static EXPORT quentarTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quentar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT library FILES_MATCHING PATTERN "*.h")
install(EXPORT quentarTargets NAMESPACE quentar:: DESTINATION ${quentar_package_dir}
        COMPONENT library)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quentarConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/quentarConfig.cmake
                              INSTALL_DESTINATION ${quentar_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quentarConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quentarConfig.cmake
              ${PROJECT_BINARY_DIR}/quentarConfigVersion.cmake
        DESTINATION ${quentar_package_dir} COMPONENT library)

# quentar.pc finds the prefix from where it lies, so that it holds wherever the files are put
# (--prefix, DESTDIR). A program linked with the static library needs the C++ run-time, threads
# and zlib besides, and libbz2 where the build reads bzip2 sectors.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
    set(QUENTAR_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(QUENTAR_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
    set(QUENTAR_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
    file(RELATIVE_PATH up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(QUENTAR_PC_PREFIX "\${pcfiledir}/${up}")
    set(QUENTAR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(QUENTAR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The static library takes zlib (CRC-32, zlib sectors) and libbz2 (bzip2 sectors) from the system.
set(QUENTAR_PC_STREAM_LIBS " -lz")
if(QUENTAR_BZIP2)
    string(APPEND QUENTAR_PC_STREAM_LIBS " -lbz2")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quentar.pc.in ${PROJECT_BINARY_DIR}/quentar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quentar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT library)

# The Python module beside the library it loads (PREFIX/lib/python3/dist-packages/quentar finds
# PREFIX/lib/libquentar.so.1): PYTHONPATH names the folder where the prefix is not the system's.
set(QUENTAR_PYTHON_DIR ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/quentar DESTINATION ${QUENTAR_PYTHON_DIR}
        COMPONENT library PATTERN "__pycache__" EXCLUDE)

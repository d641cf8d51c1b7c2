# zlib and bzip2 streams made by the system's compressors, for the fixtures of other tools'
# sector kinds (linked to the libraries whether or not the build reads them). Included by
# tests/support and, in a fuzz build without the tests, by the archive builder's list.
find_path(QUENTAR_TEST_ZLIB_INCLUDE_DIR zlib.h REQUIRED)
find_path(QUENTAR_TEST_BZIP2_INCLUDE_DIR bzlib.h REQUIRED)
find_library(QUENTAR_TEST_ZLIB NAMES z REQUIRED)
find_library(QUENTAR_TEST_BZIP2 NAMES bz2 REQUIRED)
add_library(quentar_other_streams STATIC ${CMAKE_CURRENT_LIST_DIR}/other_streams.cpp)
target_include_directories(quentar_other_streams PUBLIC ${PROJECT_SOURCE_DIR}
                           PRIVATE ${QUENTAR_TEST_ZLIB_INCLUDE_DIR} ${QUENTAR_TEST_BZIP2_INCLUDE_DIR})
target_link_libraries(quentar_other_streams PUBLIC ${QUENTAR_TEST_ZLIB} ${QUENTAR_TEST_BZIP2})
quentar_warnings(quentar_other_streams)

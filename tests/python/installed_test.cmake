# Run as a test: the library and the Python module installed into a prefix of their own, then
# the example's tests run on that copy alone (no QUENTAR_LIBRARY: the module finds the library
# installed beside it).   -DBUILD_DIR -DWORK_DIR -DPYTHON -DPYTHON_DIR -DTESTS
cmake_minimum_required(VERSION 3.20)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                        --component library
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the install failed: ${err}")
endif()
set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
set(ENV{QUENTAR_INSTALLED_PREFIX} ${prefix})
unset(ENV{QUENTAR_LIBRARY})
execute_process(COMMAND ${PYTHON} -m pytest -q -rs -p no:cacheprovider --basetemp=${WORK_DIR}/tmp
                        ${TESTS}/test_build_mod.py
                WORKING_DIRECTORY ${TESTS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the example's tests on the installed copy failed")
endif()

# The Windows names of the executables: the tool is QUENTAR.EXE, as its syntax line says, and
# the companion quentar-archive.exe; both are put at the top of the build directory. Included
# by the root list after every target is defined.
if(WIN32)
    if(TARGET quentar)
        set_target_properties(quentar PROPERTIES OUTPUT_NAME QUENTAR SUFFIX .EXE
                                                 RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
    if(TARGET quentar-archive)
        set_target_properties(quentar-archive PROPERTIES SUFFIX .exe
                                                         RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
endif()

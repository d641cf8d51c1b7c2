# Every target of the project is built with warnings as errors.
function(quentar_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 /WX)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wsign-conversion -Werror)
    endif()
endfunction()

# Code of the tool itself: no exceptions, no RTTI.
function(quentar_tool_code target)
    quentar_warnings(${target})
    if(NOT MSVC)
        target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    endif()
endfunction()

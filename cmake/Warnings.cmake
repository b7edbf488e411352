# Warnings for our own targets only (not for GoogleTest).
option(QUIBEX_THREAD_SAFETY "clang: check the lock annotations, findings as errors" OFF)
option(QUIBEX_WERROR "Treat every warning of our own targets as an error" OFF)
if(QUIBEX_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUIBEX_THREAD_SAFETY needs clang (-Wthread-safety)")
endif()

# C++ only: a target's Windows version resource goes to the resource
# compiler, which takes none of them.
function(quibex_warnings target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra>")
  if(QUIBEX_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety;-Werror=thread-safety>")
  endif()
  if(QUIBEX_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endfunction()

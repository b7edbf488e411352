# Warnings for our own targets only (not for GoogleTest).
function(quibex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

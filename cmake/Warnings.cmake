# Warnings for the project's own targets: velanti_warnings(target)
function(velanti_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

set(VELANTI_SANITIZE "" CACHE STRING "Sanitizers: empty, address (ASan+UBSan) or thread")
if(VELANTI_SANITIZE STREQUAL "address")
    # -O1 keeps stack traces exact while the suite runs about as fast as the checks allow; the
    # Debug build type's -O0 would make every test's own code several times slower.
    add_compile_options(-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(VELANTI_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

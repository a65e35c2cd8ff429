# For the scripts that embed files in C++ sources (run with cmake -P): the bytes of one file as
# an array definition.
include_guard(GLOBAL)

# Appends `const unsigned char <array>[] = {0x..,...,0};` (the bytes of `path`, then a NUL that is
# not counted) to the variable named `body_var`, and sets `size_var` to the file's byte count.
function(tavix_embed_bytes path array body_var size_var)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${body_var} "${${body_var}}const unsigned char ${array}[] = {${bytes}0};\n" PARENT_SCOPE)
  set(${size_var} "${size}" PARENT_SCOPE)
endfunction()

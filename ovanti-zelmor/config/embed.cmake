# Turns the shipped text files into one C++ source of byte arrays, so that the
# program carries them whole and writes them exactly as stored.
# Called with -DOUT=<file.cpp> -DIN="<name>=<path>;…".
set(body "// Generated from ovanti-zelmor/config/shipped; edit those files instead.\n#include <string_view>\n\nnamespace zelmor::config::shipped_data {\n")
foreach(pair IN LISTS IN)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "static const char ${name}_bytes[] = {${bytes} 0};\nextern const std::string_view ${name}{${name}_bytes, ${size}};\n")
endforeach()
string(APPEND body "}  // namespace zelmor::config::shipped_data\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")

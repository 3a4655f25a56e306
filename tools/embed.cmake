# Turns a file into a C++ byte array NAME (default MRLVersionInfoResource) and
# NAME + "Size".
if(NOT NAME)
  set(NAME MRLVersionInfoResource)
endif()
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
"#include <cstddef>\nnamespace mrl {\nextern const unsigned char ${NAME}[] = {${bytes} 0};\nextern const std::size_t ${NAME}Size = ${size};\n}\n")

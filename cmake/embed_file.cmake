file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
"// Generated from ${IN}\n#include <cstddef>\n#include <string_view>\n"
"namespace qel::data {\nalignas(16) static const unsigned char ${SYMBOL}_bytes[] = {${bytes} 0x00};\n"
"extern const std::string_view ${SYMBOL}{reinterpret_cast<const char*>(${SYMBOL}_bytes), ${size}};\n}\n")

# Turns a binary file into a C++ source holding its bytes (vellora::embedded_default_font).
file(READ ${INPUT} HEX HEX)
string(LENGTH "${HEX}" HEXLEN)
math(EXPR NBYTES "${HEXLEN} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," BODY "${HEX}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" BODY "${BODY}")
file(WRITE ${OUTPUT} "#include <cstddef>\n#include <cstdint>\nnamespace vellora {\nextern const std::uint8_t embedded_default_font[];\nextern const std::size_t embedded_default_font_size;\nconst std::uint8_t embedded_default_font[] = {\n${BODY}\n};\nconst std::size_t embedded_default_font_size = ${NBYTES};\n}\n")

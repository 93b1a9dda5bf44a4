# Writes a C++ source that returns a text file's content from a function, so that the command
# carries the file wherever it is installed.
#   cmake -DINPUT=file.md -DOUTPUT=file.cpp -DFUNCTION=Name -DHEADER=header.h -P embed_text.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${INPUT} text HEX)
string(LENGTH "${text}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," text "${text}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " text "${text}")
get_filename_component(name ${INPUT} NAME)
file(CONFIGURE OUTPUT ${OUTPUT}.new CONTENT "// Generated from ${name} at build time; do not edit.
#include \"@HEADER@\"

namespace corvane::cli {

namespace {

// Ends with a zero byte that is not part of the file.
const unsigned char kText[] = {
    @text@0};

}  // namespace

std::string_view @FUNCTION@() { return {reinterpret_cast<const char*>(kText), @bytes@}; }

}  // namespace corvane::cli
" @ONLY)
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

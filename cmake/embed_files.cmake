# Writes a C++ source that holds files as byte arrays and returns them as a table of
# EmbeddedFile (support/embedded_file.h) from one function, so that the command carries them
# wherever it is installed.
#   cmake -DOUTPUT=assets.cpp -DROOT=web -DFILES="index.html|style.css" \
#         -DNAMESPACE=corvane::workbench -DFUNCTION=WebAssets -P embed_files.cmake
# The content type of each file follows from its extension.
cmake_minimum_required(VERSION 3.25)

set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_md "text/markdown; charset=utf-8")
set(types_style "text/plain; charset=utf-8")
set(types_json "application/json; charset=utf-8")
set(types_svg "image/svg+xml")
set(types_png "image/png")

set(arrays "")
set(table "")
set(index 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(name IN LISTS FILES)
  get_filename_component(extension ${name} LAST_EXT)
  string(SUBSTRING "${extension}" 1 -1 extension)
  if(NOT DEFINED types_${extension})
    message(FATAL_ERROR "${name}: no content type for .${extension} files")
  endif()
  file(READ ${ROOT}/${name} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  # Sixteen bytes to a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " hex "${hex}")
  string(APPEND arrays "// ${name}\nconst unsigned char kFile${index}[] = {\n    ${hex}0};\n\n")
  string(APPEND table "    {\"/${name}\", \"${types_${extension}}\",\n"
                      "     {reinterpret_cast<const char*>(kFile${index}), ${bytes}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(CONFIGURE OUTPUT ${OUTPUT}.new CONTENT "// Generated at build time from files of ${ROOT}; do not edit.
#include \"support/embedded_file.h\"

namespace @NAMESPACE@ {

namespace {

// Each array ends with a zero byte that is not part of its file.
@arrays@const EmbeddedFile kFiles[] = {
@table@};

}  // namespace

std::span<const EmbeddedFile> @FUNCTION@() { return kFiles; }

}  // namespace @NAMESPACE@
" @ONLY)
# Only a changed table touches the source, so unchanged files rebuild nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

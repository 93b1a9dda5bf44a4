# Writes a C++ source holding files as byte arrays, with the table that FindWebAsset searches.
#   cmake -DOUTPUT=web_assets.cpp -DROOT=web -DFILES="index.html;style.css" -P embed_files.cmake
# The type of each file follows from its extension.
cmake_minimum_required(VERSION 3.25)

set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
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

file(CONFIGURE OUTPUT ${OUTPUT}.new CONTENT "// Generated from web/ at build time; do not edit.
#include \"web_assets.h\"

namespace corvane::cli {

namespace {

// Each array ends with a zero byte that is not part of its file.
@arrays@const WebAsset kAssets[] = {
@table@};

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
  for (const WebAsset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace corvane::cli
" @ONLY)
# Only a changed table touches the source, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)

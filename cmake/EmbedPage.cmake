# Writes a C++ source holding every file under UI_DIR as a byte array, with
# its path relative to UI_DIR ("/index.html", "/assets/…"). Runs as a CMake
# script on the build machine (`cmake -P`), so it serves the cross build too.
# The hashed-looking names under ui/assets are fixed on purpose (ui/README.md).
#
#   cmake -DUI_DIR=… -DOUT=… -P EmbedPage.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${UI_DIR} ${UI_DIR}/*)
list(SORT files)
# Editor leftovers and notes are not part of the page.
list(FILTER files EXCLUDE REGEX "(^|/)\\.|~$|\\.md$")

set(body "// Generated from ui/ by cmake/EmbedPage.cmake at build time. Do not edit.\n")
string(APPEND body "#include \"shell/page_assets_data.hpp\"\n\nnamespace quill::detail {\n\nnamespace {\n\n")
set(table "")
set(i 0)
foreach(rel ${files})
  file(READ ${UI_DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Four bytes per group keeps the regex cheap; lines of 64 bytes keep the
  # file readable for a compiler's error messages.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
  if(size EQUAL 0)
    set(bytes "0")
  endif()
  string(APPEND body "const char file_${i}[] = {\n${bytes}\n};\n\n")
  string(APPEND table "    {\"/${rel}\", std::string_view(file_${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n${table}};\n")
string(APPEND body "const std::size_t kEmbeddedFileCount = ${i};\n\n}  // namespace quill::detail\n")

# Only touch the output when it changed, so a rebuild does not recompile it.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUT} "${body}")

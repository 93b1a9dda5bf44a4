# Makes what the build derives from the parameters' one declaration, the description resource
# the host loads (res/description/XCorvane.json):
# - with HEADER: the C++ table the plug-in, the host's rooms, the tests and the benchmarks compile
#   against (IDs, names, types, defaults, choices);
# - with FUZZ_DIR: the dictionaries of the fuzz targets in TARGETS, each the hand-made one of
#   HANDMADE_DIR followed by the names, labels and choice labels of the description as that
#   target's input writes them, and the resource loader's seed that holds the whole shipped
#   description and string table (STRINGS).
#   cmake -DDESCRIPTION=<json> -DHEADER=<parameter_table.h> -P generate_parameters.cmake
#   cmake -DDESCRIPTION=<json> -DSTRINGS=<json> -DHANDMADE_DIR=<fuzz/> -DFUZZ_DIR=<dir>
#         -DTARGETS="scene|params|..." -P generate_parameters.cmake
# A declaration this cannot use stops the build with one line naming the parameter.
cmake_minimum_required(VERSION 3.25)

file(READ ${DESCRIPTION} text)
file(RELATIVE_PATH shown ${CMAKE_CURRENT_LIST_DIR}/.. ${DESCRIPTION})

function(fail what)
  message(FATAL_ERROR "${shown}: ${what}")
endfunction()

# `member` of `text` at the path in ARGN, or fail naming `where`.
function(json_get out type where)
  string(JSON value ERROR_VARIABLE error GET "${text}" ${ARGN})
  if(error)
    list(JOIN ARGN " " path)
    fail("${where} has no ${path}")
  endif()
  string(JSON actual TYPE "${text}" ${ARGN})
  if(NOT actual STREQUAL type)
    list(GET ARGN -1 key)
    fail("${where}: \"${key}\" is ${actual}, not ${type}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Whether the object at ARGN has `key`.
function(json_has out key)
  string(JSON value ERROR_VARIABLE error GET "${text}" ${ARGN} ${key})
  if(error)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(require_integer value where)
  if(NOT value MATCHES "^-?[0-9]+$")
    fail("${where} is ${value}, not a whole number")
  endif()
endfunction()

# ---- the declaration, read once into lists (one element per parameter)
json_get(descriptionName STRING "the description" name)
string(JSON count ERROR_VARIABLE error LENGTH "${text}" parameters)
if(error OR count EQUAL 0)
  fail("no parameters")
endif()
set(types bool float int gradient button)
set(ids "")
set(names "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  json_get(name STRING "parameter ${i}" parameters ${i} name)
  set(where "parameter ${i} (${name})")
  if(NOT name MATCHES "^[A-Z][A-Z0-9_]*$")
    fail("${where}: a name is upper case letters, digits and underscores")
  endif()
  json_get(id NUMBER "${where}" parameters ${i} id)
  require_integer(${id} "${where}: the id")
  json_get(type STRING "${where}" parameters ${i} type)
  if(NOT type IN_LIST types)
    fail("${where}: the type \"${type}\" is none of ${types}")
  endif()
  if(id IN_LIST ids)
    fail("${where}: the id ${id} is declared twice")
  endif()
  if(name IN_LIST names)
    fail("${where}: the name is declared twice")
  endif()
  list(APPEND ids ${id})
  list(APPEND names ${name})
  set(type_${i} ${type})

  # The stored default as a C++ number (true is 1); the gradient and buttons declare none.
  json_has(hasDefault default parameters ${i})
  if(type STREQUAL "bool")
    json_get(value BOOLEAN "${where}" parameters ${i} default)
    if(value)
      set(default_${i} 1)
    else()
      set(default_${i} 0)
    endif()
  elseif(type STREQUAL "float" OR type STREQUAL "int")
    # The reader gives 17 significant digits: the same double as the text in the file.
    json_get(value NUMBER "${where}" parameters ${i} default)
    if(type STREQUAL "int")
      require_integer(${value} "${where}: the default")
    endif()
    set(default_${i} ${value})
  else()
    if(hasDefault)
      fail("${where}: a ${type} has no default in the description")
    endif()
    set(default_${i} 0)
  endif()

  json_get(label STRING "${where}" parameters ${i} label)
  json_get(group STRING "${where}" parameters ${i} group)
  set(label_${i} "${label}")
  set(group_${i} "${group}")
  set(unit_${i} "")
  json_has(hasUnit unit parameters ${i})
  if(hasUnit)
    json_get(unit STRING "${where}" parameters ${i} unit)
    set(unit_${i} "${unit}")
  endif()

  set(choiceCount_${i} 0)
  json_has(hasChoices choices parameters ${i})
  if(hasChoices)
    string(JSON choiceCount LENGTH "${text}" parameters ${i} choices)
    set(choiceCount_${i} ${choiceCount})
    if(choiceCount GREATER 0)
      math(EXPR lastChoice "${choiceCount} - 1")
      foreach(c RANGE ${lastChoice})
        json_get(value NUMBER "${where}: choice ${c}" parameters ${i} choices ${c} value)
        require_integer(${value} "${where}: choice ${c}")
        json_get(label STRING "${where}: choice ${c}" parameters ${i} choices ${c} label)
        set(choiceValue_${i}_${c} ${value})
        set(choiceLabel_${i}_${c} "${label}")
      endforeach()
    endif()
  endif()
endforeach()

# Writes `content` to `file`, touching it only when it changes, so that nothing downstream is
# made again for an edit that does not reach it (a label leaves the header as it is).
function(write_if_changed file content)
  file(WRITE ${file}.new "${content}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# `value` as a C++ string literal; names, labels and the description's name are plain text.
function(cxx_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# ---- the C++ table
if(DEFINED HEADER)
  set(enumerators "")
  set(choiceArrays "")
  set(rows "")
  set(typeNames_bool kBool)
  set(typeNames_float kFloat)
  set(typeNames_int kInt)
  set(typeNames_gradient kGradient)
  set(typeNames_button kButton)
  foreach(i RANGE ${last})
    list(GET ids ${i} id)
    list(GET names ${i} name)
    string(APPEND enumerators "  ${name} = ${id},\n")
    set(choices "{}")
    if(choiceCount_${i} GREATER 0)
      set(items "")
      math(EXPR lastChoice "${choiceCount_${i}} - 1")
      foreach(c RANGE ${lastChoice})
        cxx_string(label "${choiceLabel_${i}_${c}}")
        string(APPEND items "    {${choiceValue_${i}_${c}}, ${label}},\n")
      endforeach()
      string(APPEND choiceArrays
             "inline constexpr ParameterChoice kChoicesOf${id}[] = {\n${items}};\n")
      set(choices "kChoicesOf${id}")
    endif()
    string(APPEND rows "    {${name}, ParameterType::${typeNames_${type_${i}}}, \"${name}\", "
                       "${default_${i}}, ${choices}},\n")
  endforeach()
  cxx_string(descriptionLiteral "${descriptionName}")

  write_if_changed(${HEADER} "// The parameters as ${shown} declares them, made by the build
// (cmake/generate_parameters.cmake): edit the description, not this file. Its numbers come with
// 17 significant digits, which name the same doubles as the description's own text.
#pragma once

#include <span>

#include \"corvane/sdk/types.h\"

// The shader's stored parameters by their names in the description.
enum CorvaneParameter {
${enumerators}};

namespace corvane {

// The name the description is filed under.
inline constexpr char kDeclaredDescriptionName[] = ${descriptionLiteral};

enum class ParameterType { kBool, kFloat, kInt, kGradient, kButton };

struct ParameterChoice {
  sdk::Int32 value;
  const char* label;
};

struct DeclaredParameter {
  CorvaneParameter id;
  ParameterType type;
  const char* name;
  double defaultValue;  // true is 1; 0 for the gradient and the buttons, which declare none
  std::span<const ParameterChoice> choices;
};

${choiceArrays}
// Every parameter, in the description's order.
inline constexpr DeclaredParameter kDeclaredParameters[] = {
${rows}};

}  // namespace corvane
")
endif()

# ---- the fuzz targets' dictionaries and the resource loader's seed
# `value` as a libFuzzer dictionary entry: printable ASCII as it is, the quote and the backslash
# escaped, every other byte (and the semicolon CMake's lists split on) as \xNN.
function(dictionary_entry out value)
  string(HEX "${value}" hex)
  string(REGEX MATCHALL ".." bytes "${hex}")
  set(entry "")
  foreach(byte IN LISTS bytes)
    math(EXPR code "0x${byte}")
    if(code EQUAL 34)
      string(APPEND entry "\\\"")
    elseif(code EQUAL 92)
      string(APPEND entry "\\\\")
    elseif(code GREATER_EQUAL 32 AND code LESS 127 AND NOT code EQUAL 59)
      string(ASCII ${code} character)
      string(APPEND entry "${character}")
    else()
      string(APPEND entry "\\x${byte}")
    endif()
  endforeach()
  set(${out} "\"${entry}\"" PARENT_SCOPE)
endfunction()

# The dictionary `target`: its hand-made entries, then one line per word of ARGN.
function(write_dictionary target)
  file(READ ${HANDMADE_DIR}/${target}.dict handmade)
  set(words ${ARGN})
  list(REMOVE_DUPLICATES words)
  set(lines "")
  foreach(word IN LISTS words)
    dictionary_entry(entry "${word}")
    string(APPEND lines "${entry}\n")
  endforeach()
  set(from "fuzz/${target}.dict")
  if(words)
    string(APPEND from ", then the words of ${shown}")
  endif()
  write_if_changed(${FUZZ_DIR}/${target}.dict "# Made by the build: ${from}.\n${handmade}${lines}")
endfunction()

if(DEFINED FUZZ_DIR)
  set(choiceLabels "")
  set(labels "")
  foreach(i RANGE ${last})
    list(APPEND labels "${label_${i}}" "${group_${i}}")
    if(NOT "${unit_${i}}" STREQUAL "")
      list(APPEND labels "${unit_${i}}")
    endif()
    if(choiceCount_${i} GREATER 0)
      math(EXPR lastChoice "${choiceCount_${i}} - 1")
      foreach(c RANGE ${lastChoice})
        list(APPEND choiceLabels "${choiceLabel_${i}_${c}}")
      endforeach()
    endif()
  endforeach()
  # JSON strings as a scene file or a description writes them.
  set(quotedNames ${names})
  list(TRANSFORM quotedNames PREPEND "\"")
  list(TRANSFORM quotedNames APPEND "\"")
  set(quotedLabels ${labels} ${choiceLabels})
  list(TRANSFORM quotedLabels PREPEND "\"")
  list(TRANSFORM quotedLabels APPEND "\"")
  set(quotedChoices ${choiceLabels})
  list(TRANSFORM quotedChoices PREPEND "\"")
  list(TRANSFORM quotedChoices APPEND "\"")
  set(assignments ${names})
  list(TRANSFORM assignments APPEND "=")

  # --set NAME=VALUE: the names, and the choices by label.
  set(words_params ${names} ${choiceLabels})
  # Scene files: the parameters by name, choices by label, as JSON strings.
  set(words_scene ${quotedNames} ${quotedChoices})
  # Requests: the "set" member's NAME=VALUE, and choices by label.
  set(words_workbench ${assignments} ${choiceLabels})
  # The manual's prose: controls by name in headings and {NAME}, settings as NAME=VALUE.
  set(words_manual ${names} ${assignments})
  # Description files: the strings the shipped one holds.
  set(words_resources "\"${descriptionName}\"" ${quotedNames} ${quotedLabels})
  # Every target gets its dictionary here; one whose input holds no parameters gets its
  # hand-made entries alone.
  string(REPLACE "|" ";" TARGETS "${TARGETS}")
  foreach(target IN LISTS TARGETS)
    write_dictionary(${target} ${words_${target}})
  endforeach()

  # The shipped resource folder as one input: the description, a NUL byte, the string table.
  set(seed ${FUZZ_DIR}/seeds/resources/shipped.bin)
  file(MAKE_DIRECTORY ${FUZZ_DIR}/seeds/resources)
  execute_process(COMMAND printf "\\000" OUTPUT_FILE ${seed}.nul RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "printf could not write the NUL byte of ${seed}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${DESCRIPTION} ${seed}.nul ${STRINGS}
                  OUTPUT_FILE ${seed}.new RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${seed}")
  endif()
  file(COPY_FILE ${seed}.new ${seed} ONLY_IF_DIFFERENT)
  file(REMOVE ${seed}.new ${seed}.nul)
endif()

# A parameter added to the description alone, as the README's "Adding a parameter" adds one:
# the build's table gives it an ID and its default, with the plug-in's own checks still holding;
# the fuzz dictionaries take its words; and the help document is refused until the prose file
# has its text. Then declarations the build cannot use, each refused with one line naming the
# parameter.
#   cmake -DSOURCE_DIR=<source> -DCXX=<compiler> -DCLI=<corvane or empty> -DPLUGIN=<library>
#         -DWORK=<empty folder> -P declaration_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(generator ${SOURCE_DIR}/cmake/generate_parameters.cmake)
file(READ ${SOURCE_DIR}/res/description/XCorvane.json shipped)

function(expect_in file text)
  file(READ ${file} content)
  string(FIND "${content}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} lacks ${text}")
  endif()
endfunction()

# Runs the generator on `description`, writing everything into `out`; sets `status` and `error`.
function(generate description out)
  file(MAKE_DIRECTORY ${out}/include/corvane/plugin)
  file(WRITE ${out}/XCorvane.json "${description}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DDESCRIPTION=${out}/XCorvane.json
            -DHEADER=${out}/include/corvane/plugin/parameter_table.h
            -DSTRINGS=${SOURCE_DIR}/res/strings/strings.json -DHANDMADE_DIR=${SOURCE_DIR}/fuzz
            -DFUZZ_DIR=${out} -DTARGETS=params|scene|workbench|resources -P ${generator}
    RESULT_VARIABLE result ERROR_VARIABLE message)
  set(status ${result} PARENT_SCOPE)
  set(error "${message}" PARENT_SCOPE)
endfunction()

# ---- one parameter more, declared once
# Under an ID above every declared one, so that the check holds whatever is declared by then.
string(JSON count LENGTH "${shipped}" parameters)
set(id 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON declared GET "${shipped}" parameters ${i} id)
  if(declared GREATER_EQUAL id)
    math(EXPR id "${declared} + 1")
  endif()
endforeach()
string(JSON added SET "${shipped}" parameters ${count} "{
  \"id\": ${id}, \"name\": \"CORVANE_EXAMPLE_SHIFT\", \"type\": \"float\", \"group\": \"Color\",
  \"label\": \"Example Shift\", \"default\": 0.25, \"sliderMin\": 0.0, \"sliderMax\": 1.0,
  \"step\": 0.01}")
set(out ${WORK}/added)
generate("${added}" ${out})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator refused a good declaration: ${error}")
endif()
expect_in(${out}/include/corvane/plugin/parameter_table.h "  CORVANE_EXAMPLE_SHIFT = ${id},\n")
expect_in(${out}/params.dict "\"CORVANE_EXAMPLE_SHIFT\"\n")
expect_in(${out}/scene.dict "\"\\\"CORVANE_EXAMPLE_SHIFT\\\"\"\n")
expect_in(${out}/workbench.dict "\"CORVANE_EXAMPLE_SHIFT=\"\n")
expect_in(${out}/resources.dict "\"\\\"Example Shift\\\"\"\n")

# The plug-in's numbers compile against the new table, and see the new default, without an edit.
# Compiled to an object: Zig 0.11 reports a failure for a -fsyntax-only run that passed.
file(WRITE ${out}/probe.cpp "#include \"corvane/plugin/ids.h\"
static_assert(CORVANE_EXAMPLE_SHIFT == ${id});
static_assert(corvane::CorvaneDefault(CORVANE_EXAMPLE_SHIFT) == 0.25);
static_assert(corvane::declared::HasType(${id}, corvane::ParameterType::kFloat));
static_assert(corvane::DeclaredDefaults::GetFloat(CORVANE_EXAMPLE_SHIFT, 0.0) == 0.25);
")
execute_process(
  COMMAND ${CXX} -std=c++20 -c -o ${out}/probe.o -I${out}/include -I${SOURCE_DIR}/plugin/include
          -I${SOURCE_DIR}/sdk/include ${out}/probe.cpp
  RESULT_VARIABLE result ERROR_VARIABLE message)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the plug-in's numbers do not compile against the new table:\n${message}")
endif()

# The help document names every control, so it waits for the new one's prose.
if(CLI)
  set(folder ${WORK}/plugin)
  file(MAKE_DIRECTORY ${folder})
  file(COPY ${PLUGIN} DESTINATION ${folder})
  file(COPY ${SOURCE_DIR}/res DESTINATION ${folder})
  file(WRITE ${folder}/res/description/XCorvane.json "${added}")
  get_filename_component(library ${PLUGIN} NAME)
  execute_process(COMMAND ${CLI} --plugin ${folder}/${library} manual --dpi 18
                          -o ${WORK}/manual.pdf
                  RESULT_VARIABLE result ERROR_VARIABLE message)
  string(FIND "${message}" "no text for the control CORVANE_EXAMPLE_SHIFT" at)
  if(result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "the help document was not refused for want of the new prose "
                        "(${result}): ${message}")
  endif()
endif()

# ---- declarations the build refuses: the edit, and what the one line must say
set(cases
  "parameters 0 id|1001|CORVANE_RING1_VALUE): the id 1001 is declared twice"
  "parameters 1 name|\"CORVANE_RING1_ENABLE\"|CORVANE_RING1_ENABLE): the name is declared twice"
  "parameters 1 type|\"double\"|CORVANE_RING1_VALUE): the type \"double\" is none of"
  "parameters 26 default|665.5|CORVANE_NOISE_SEED): the default is 665.5, not a whole number"
  "parameters 0 default|1|CORVANE_RING1_ENABLE): \"default\" is NUMBER, not BOOLEAN"
  "parameters 2 name|\"ring1_width\"|ring1_width): a name is upper case letters"
  "parameters 27 choices 1 value|\"2008\"|CORVANE_NOISE_TYPE): choice 1: \"value\" is STRING"
  "parameters 38 default|0.5|CORVANE_GRADIENT): a gradient has no default")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 path)
  list(GET case 1 value)
  list(GET case 2 expected)
  string(REPLACE " " ";" path "${path}")
  string(JSON broken SET "${shipped}" ${path} "${value}")
  generate("${broken}" ${WORK}/refused${index})
  string(FIND "${error}" "${expected}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "setting ${path} to ${value}: expected a refusal with \"${expected}\", "
                        "got (${status}) ${error}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

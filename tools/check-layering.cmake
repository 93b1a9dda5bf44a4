# Checks the includes of host/ against the rooms' order (cmake/Rooms.cmake):
# - a file of a room includes headers of its own room and of the rooms it builds on, directly or
#   through others, and of no other room;
# - the host core (host/src, host/include) includes nothing of the plug-in (plugin/, res/ or the
#   plug-in's generated numbers) and no room above it.
#   cmake -DROOT=<source dir> -DROOMS="support=|formats=support|..." -P check-layering.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" ROOMS "${ROOMS}")
set(names "")
foreach(entry IN LISTS ROOMS)
  string(REGEX REPLACE "=.*" "" room "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" lower "${entry}")
  string(REPLACE "," ";" lower "${lower}")
  # Everything below: the rooms it names and all they build on, declared before it.
  set(below_${room} ${lower})
  foreach(l IN LISTS lower)
    list(APPEND below_${room} ${below_${l}})
  endforeach()
  list(REMOVE_DUPLICATES below_${room})
  list(APPEND names ${room})
endforeach()

set(faults "")
function(check_file file room allowed)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" path "${line}")
    string(REGEX MATCH "^[^/]+" first "${path}")
    file(RELATIVE_PATH shown ${ROOT} ${file})
    if(room STREQUAL "core")
      if(path MATCHES "^(description|plugin|corvane/plugin)/" OR path MATCHES "^(xcorvane|corvane|parameters)\\.h$"
         OR (first IN_LIST names))
        list(APPEND faults "${shown}: the host core includes \"${path}\"")
      endif()
    elseif(first IN_LIST names AND NOT first STREQUAL room AND NOT first IN_LIST allowed)
      list(APPEND faults "${shown}: room ${room} includes \"${path}\" of room ${first}, which is not below it")
    endif()
  endforeach()
  set(faults ${faults} PARENT_SCOPE)
endfunction()

foreach(room IN LISTS names)
  file(GLOB_RECURSE files ${ROOT}/host/${room}/*.h ${ROOT}/host/${room}/*.cpp)
  foreach(file IN LISTS files)
    check_file(${file} ${room} "${below_${room}}")
  endforeach()
endforeach()
file(GLOB_RECURSE coreFiles ${ROOT}/host/src/*.h ${ROOT}/host/src/*.cpp ${ROOT}/host/include/*.h)
foreach(file IN LISTS coreFiles)
  check_file(${file} core "")
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the rooms' order:\n  ${text}")
endif()

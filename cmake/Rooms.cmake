# The rooms of host/: one folder and one static library each, declared lowest first. A room may
# build on the rooms declared before it and on nothing above, so the rooms can never form a
# circle; tools/check-layering.cmake holds every include of host/ to the same order.
#
#   corvane_room(NAME SOURCES file... [ROOMS lower...] [LIBRARIES other...])
#
# NAME is the folder under host/ and the library corvane_NAME; files include a room's headers
# as "NAME/file.h".
set(CORVANE_ROOMS "" CACHE INTERNAL "")

function(corvane_room name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;ROOMS;LIBRARIES" ${ARGN})
  foreach(lower IN LISTS ROOM_ROOMS)
    if(NOT lower IN_LIST CORVANE_ROOMS)
      message(FATAL_ERROR "room ${name} builds on ${lower}, which is not declared before it")
    endif()
  endforeach()
  set(sources "")
  foreach(source IN LISTS ROOM_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR}/host/${name})
    list(APPEND sources ${source})
  endforeach()
  add_library(corvane_${name} STATIC ${sources})
  target_include_directories(corvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/host)
  list(TRANSFORM ROOM_ROOMS PREPEND corvane_ OUTPUT_VARIABLE lowerLibraries)
  target_link_libraries(corvane_${name} PUBLIC ${lowerLibraries} PRIVATE ${ROOM_LIBRARIES})
  set(CORVANE_ROOMS ${CORVANE_ROOMS} ${name} CACHE INTERNAL "")
  set(CORVANE_ROOM_${name} ${ROOM_ROOMS} CACHE INTERNAL "")
endfunction()

# Fails the build when a file of host/ includes a room above its own, or when the host core
# includes anything of the plug-in. Runs at every build; it reads only includes.
function(corvane_check_layering)
  set(table "")
  foreach(room IN LISTS CORVANE_ROOMS)
    string(REPLACE ";" "," lower "${CORVANE_ROOM_${room}}")
    list(APPEND table "${room}=${lower}")
  endforeach()
  string(REPLACE ";" "|" table "${table}")
  add_custom_target(corvane_layering ALL
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DROOMS=${table}
            -P ${PROJECT_SOURCE_DIR}/tools/check-layering.cmake
    COMMENT "Checking that no room of host/ includes one above it"
    VERBATIM)
endfunction()

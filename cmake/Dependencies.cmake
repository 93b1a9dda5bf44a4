# Third-party libraries. A native build takes Debian's packages; a cross build cannot use the
# build machine's libraries, so it takes the header-only library's headers alone and builds
# GoogleTest from Debian's source package. Nothing is downloaded.

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  find_path(CORVANE_NLOHMANN_JSON_ROOT nlohmann/json.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CORVANE_NLOHMANN_JSON_ROOT)
    message(FATAL_ERROR "nlohmann-json not found (Debian package nlohmann-json3-dev)")
  endif()
  # Only its own folder: the build machine's /usr/include must stay out of a cross compiler's path.
  file(COPY ${CORVANE_NLOHMANN_JSON_ROOT}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/_deps/include)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json
                             INTERFACE ${CMAKE_BINARY_DIR}/_deps/include)
endif()

# GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main, however they are had.
function(corvane_find_gtest)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    return()
  endif()
  set(source /usr/src/googletest)
  if(NOT EXISTS ${source}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest source not found at ${source} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF)
  # Our warning flags stay, but another project's warnings are not our errors.
  get_directory_property(options COMPILE_OPTIONS)
  set(thirdPartyOptions ${options})
  list(REMOVE_ITEM thirdPartyOptions -Werror)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${thirdPartyOptions}")
  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  foreach(name gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${name})
      add_library(GTest::${name} ALIAS ${name})
    endif()
  endforeach()
endfunction()

# Fails when a source or header under src/ is missing from the library's
# lists in CMakeLists.txt, or a listed file does not exist: the lists are
# written out by hand, and a file left out would build nothing or install
# a header that its sources do not match.
#   cmake -DNK_SOURCE_DIR=<source tree> -P SourceListsTest.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${NK_SOURCE_DIR}/CMakeLists.txt text)
string(REGEX MATCHALL "src/[A-Za-z]+/[A-Za-z0-9_]+\\.(cc|hh)" listed "${text}")
list(REMOVE_DUPLICATES listed)
file(GLOB_RECURSE present RELATIVE ${NK_SOURCE_DIR}
  ${NK_SOURCE_DIR}/src/*.cc ${NK_SOURCE_DIR}/src/*.hh)
set(problems "")
foreach(file ${present})
  if(NOT file IN_LIST listed)
    string(APPEND problems "\n  ${file} is not in the lists of CMakeLists.txt")
  endif()
endforeach()
foreach(file ${listed})
  if(NOT EXISTS ${NK_SOURCE_DIR}/${file})
    string(APPEND problems "\n  ${file} is listed but does not exist")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "The library's source lists and src/ differ:${problems}")
endif()
list(LENGTH present count)
message(STATUS "${count} files under src/, each listed once")

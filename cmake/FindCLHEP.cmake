# Finds CLHEP (Debian's libclhep-dev ships clhep-config and libCLHEP.so but no
# CMake package) and provides the imported target CLHEP::CLHEP.
#
#   CLHEP_FOUND, CLHEP_INCLUDE_DIR, CLHEP_LIBRARY, CLHEP_VERSION

find_program(CLHEP_CONFIG_EXECUTABLE clhep-config)
set(_clhep_prefix_hint "")
if(CLHEP_CONFIG_EXECUTABLE)
  execute_process(COMMAND ${CLHEP_CONFIG_EXECUTABLE} --prefix
                  OUTPUT_VARIABLE _clhep_prefix_hint
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\"" "" _clhep_prefix_hint "${_clhep_prefix_hint}")
  execute_process(COMMAND ${CLHEP_CONFIG_EXECUTABLE} --version
                  OUTPUT_VARIABLE _clhep_version_text
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" CLHEP_VERSION "${_clhep_version_text}")
endif()

find_path(CLHEP_INCLUDE_DIR CLHEP/Vector/ThreeVector.h
          HINTS ${_clhep_prefix_hint}/include)
find_library(CLHEP_LIBRARY NAMES CLHEP
             HINTS ${_clhep_prefix_hint}/lib)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CLHEP
  REQUIRED_VARS CLHEP_LIBRARY CLHEP_INCLUDE_DIR
  VERSION_VAR CLHEP_VERSION)

if(CLHEP_FOUND AND NOT TARGET CLHEP::CLHEP)
  add_library(CLHEP::CLHEP UNKNOWN IMPORTED)
  set_target_properties(CLHEP::CLHEP PROPERTIES
    IMPORTED_LOCATION "${CLHEP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${CLHEP_INCLUDE_DIR}")
endif()
mark_as_advanced(CLHEP_CONFIG_EXECUTABLE CLHEP_INCLUDE_DIR CLHEP_LIBRARY)

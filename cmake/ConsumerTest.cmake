# Installs the built library into a scratch prefix, builds the example
# programs of examples/ against it as a separate CMake project, and runs them.
# Then moves the installed tree to another folder and, through pkg-config
# alone, compiles and runs an example and every ```cpp block of README.md
# (a block without a main function becomes the body of one; mark a fragment
# that is not meant to compile with another tag).
#   cmake -DNK_BUILD_DIR=... -DNK_SOURCE_DIR=... -DNK_WORK_DIR=...
#         -DNK_CXX_COMPILER=... -P ConsumerTest.cmake

cmake_minimum_required(VERSION 3.20)

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${NK_WORK_DIR})
set(prefix ${NK_WORK_DIR}/prefix)
run_step(${CMAKE_COMMAND} --install ${NK_BUILD_DIR} --prefix ${prefix})
foreach(installed
    include/Nkmagneticfield/fields/NkUniformMagField.hh
    lib/pkgconfig/Nkmagneticfield.pc
    lib/cmake/Nkmagneticfield/NkmagneticfieldConfig.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The exported target carries its language standard to the consumer.
file(READ ${prefix}/lib/cmake/Nkmagneticfield/NkmagneticfieldTargets.cmake targets)
string(FIND "${targets}" "cxx_std_17" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the exported target does not require cxx_std_17")
endif()

run_step(${CMAKE_COMMAND} -S ${NK_SOURCE_DIR}/examples -B ${NK_WORK_DIR}/build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run_step(${CMAKE_COMMAND} --build ${NK_WORK_DIR}/build)

file(GLOB programs ${NK_WORK_DIR}/build/nk_*)
if(NOT programs)
  message(FATAL_ERROR "no example program was built")
endif()
foreach(program ${programs})
  if(NOT IS_DIRECTORY ${program})
    run_step(${program})
    message(STATUS "${program}:\n${step_output}")
  endif()
endforeach()

# The pkg-config consumer, from a prefix the build was never configured for.
find_program(NK_PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(moved ${NK_WORK_DIR}/moved-prefix)
file(RENAME ${prefix} ${moved})
set(ENV{PKG_CONFIG_PATH} ${moved}/lib/pkgconfig)
run_step(${NK_PKG_CONFIG} --cflags --libs Nkmagneticfield)
string(STRIP "${step_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
string(FIND "${flags}" "${moved}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "pkg-config flags do not point into ${moved}: ${flags}")
endif()
set(ENV{LD_LIBRARY_PATH} ${moved}/lib)

function(build_and_run name source)
  set(program ${NK_WORK_DIR}/pkgconfig/${name})
  run_step(${NK_CXX_COMPILER} -std=c++17 -o ${program} ${source} ${flags})
  run_step(${program})
  message(STATUS "${name} (pkg-config):\n${step_output}")
endfunction()

file(MAKE_DIRECTORY ${NK_WORK_DIR}/pkgconfig)
build_and_run(first_track ${NK_SOURCE_DIR}/examples/first_track.cc)

# The README's blocks one by one, each with its own #include lines only,
# so that a block copied into a file compiles as it stands.

file(READ ${NK_SOURCE_DIR}/README.md readme)
set(opening "```cpp\n")
string(LENGTH "${opening}" openingLength)
set(count 0)
while(TRUE)
  string(FIND "${readme}" "${opening}" begin)
  if(begin EQUAL -1)
    break()
  endif()
  math(EXPR begin "${begin} + ${openingLength}")
  string(SUBSTRING "${readme}" ${begin} -1 readme)
  string(FIND "${readme}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md: a ```cpp block is not closed")
  endif()
  string(SUBSTRING "${readme}" 0 ${end} block)
  string(SUBSTRING "${readme}" ${end} -1 readme)
  math(EXPR count "${count} + 1")
  set(source ${NK_WORK_DIR}/pkgconfig/readme_${count}.cc)
  # The block's leading #include lines (and blank lines among them) stay
  # outside the main function made for it.
  string(REGEX MATCH "^(#include[^\n]*\n|\n)+" includes "${block}")
  string(LENGTH "${includes}" includesLength)
  string(SUBSTRING "${block}" ${includesLength} -1 body)
  if(block MATCHES "int main")
    file(WRITE ${source} "${block}\n")
  else()
    file(WRITE ${source} "${includes}\nint main() {\n${body}\n  return 0;\n}\n")
  endif()
  build_and_run(readme_${count} ${source})
endwhile()
if(count EQUAL 0)
  message(FATAL_ERROR "README.md has no ```cpp block")
endif()
message(STATUS "${count} README blocks compiled and ran")

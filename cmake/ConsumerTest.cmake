# Installs the built library into a scratch prefix, builds the example
# programs of examples/ against it as a separate CMake project, and runs them.
#   cmake -DNK_BUILD_DIR=... -DNK_SOURCE_DIR=... -DNK_WORK_DIR=... -P ConsumerTest.cmake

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

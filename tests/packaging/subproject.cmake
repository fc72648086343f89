# Builds tests/packaging/parent, which adds rowpipe with add_subdirectory,
# runs its program, and installs it: the installation must hold the
# parent's program alone.
#   cmake -DSOURCE_DIR=<rowpipe sources> -DBINARY_DIR=<scratch tree>
#         [-DCONFIGURE_ARGS=<list>] -P subproject.cmake
file(REMOVE_RECURSE "${BINARY_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${result}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/packaging/parent" -B "${BINARY_DIR}"
    "-DROWPIPE_SOURCE_DIR=${SOURCE_DIR}" ${CONFIGURE_ARGS})
run("${CMAKE_COMMAND}" --build "${BINARY_DIR}" --parallel 4)
run("${BINARY_DIR}/rowpipe_parent")

set(prefix "${BINARY_DIR}/installed")
run("${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${prefix}")
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
if(NOT installed STREQUAL "bin/rowpipe_parent")
  message(FATAL_ERROR "the parent's installation holds '${installed}', expected bin/rowpipe_parent alone")
endif()
message(STATUS "rowpipe as a subproject: built, opened, nothing of it installed")

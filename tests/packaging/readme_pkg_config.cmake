# Runs the README's pkg-config line as a reader would: it is taken from the
# README itself (the command lines of the sh block after "With
# pkg-config:"), with the installation's prefix for /opt/rowpipe and the
# build's own C compiler and flags for cc, in a folder holding a copy of
# examples/minimal_controller.c as my_controller.c; the program it builds
# then serves two vusers of the money-transfer example.
#   cmake -DSOURCE_DIR=<src> -DPREFIX=<prefix> -DWORK=<dir> "-DCC=<compiler and flags>" -P readme_pkg_config.cmake
file(READ "${SOURCE_DIR}/README.md" readme)
string(FIND "${readme}" "With pkg-config:" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md has no \"With pkg-config:\" paragraph")
endif()
string(SUBSTRING "${readme}" ${at} -1 rest)
string(REGEX MATCH "```sh\n([^`]*)```" block "${rest}")
set(lines "${CMAKE_MATCH_1}")
if(NOT lines MATCHES "pkg-config --cflags --libs rowpipe")
  message(FATAL_ERROR "the README's pkg-config block does not use pkg-config --cflags --libs rowpipe:\n${lines}")
endif()
string(REPLACE "/opt/rowpipe" "${PREFIX}" lines "${lines}")
string(REGEX REPLACE "(^|\n)cc " "\\1${CC} " lines "${lines}")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
configure_file("${SOURCE_DIR}/examples/minimal_controller.c" "${WORK}/my_controller.c" COPYONLY)
file(WRITE "${WORK}/build.sh" "set -e\n${lines}")
execute_process(COMMAND sh -x build.sh WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the README's pkg-config line failed (${result}):\n${lines}")
endif()
execute_process(COMMAND "${WORK}/a.out" script.ini config.ini 2
  WORKING_DIRECTORY "${SOURCE_DIR}/examples/money_transfer" RESULT_VARIABLE result OUTPUT_VARIABLE out)
message("${out}")
if(NOT result EQUAL 0 OR NOT out MATCHES "vuser 2: \"-Account\" 11-20")
  message(FATAL_ERROR "the program the README's line built did not serve the example (${result})")
endif()

# Checks an installed tree: every file in its place, each shared library
# with its SONAME links and a run path of its own directory, the command
# (when built) finding the libraries at ../lib.
#   cmake -DPREFIX=<prefix> -DREADELF=<readelf> -DVERSION=<x.y.z> -DSOVERSION=<x>
#         [-DPROGRAM=<file name>] -P check_layout.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_files.cmake)
set(problems "")

set(files ${installed_everywhere} lib/cmake/rowpipe/rowpipeConfigVersion.cmake)
foreach(library IN ITEMS rowpipe kvtab osglue msgcat scriptsvc)
  list(APPEND files lib/lib${library}.so lib/lib${library}.so.${SOVERSION}
                    lib/lib${library}.so.${VERSION})
endforeach()
check_files_in_place()

# Reads one dynamic-section entry (SONAME, RUNPATH or RPATH) of a file.
function(dynamic_entry file tag out)
  execute_process(COMMAND "${READELF}" -d "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  set(value "")
  if(result EQUAL 0 AND dump MATCHES "\\(${tag}\\)[^\n]*\\[([^]\n]*)\\]")
    set(value "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

foreach(library IN ITEMS rowpipe kvtab osglue msgcat scriptsvc)
  set(file "${PREFIX}/lib/lib${library}.so.${VERSION}")
  if(NOT EXISTS "${file}")
    continue()
  endif()
  dynamic_entry("${file}" SONAME soname)
  if(NOT soname STREQUAL "lib${library}.so.${SOVERSION}")
    string(APPEND problems "\n  lib${library}: SONAME '${soname}'")
  endif()
endforeach()

# The run path of file (RUNPATH, or the older RPATH) must be expected.
function(expect_run_path file expected)
  dynamic_entry("${file}" RUNPATH runpath)
  if(NOT runpath)
    dynamic_entry("${file}" RPATH runpath)
  endif()
  if(NOT runpath STREQUAL expected)
    get_filename_component(name "${file}" NAME)
    set(problems "${problems}\n  ${name}: run path '${runpath}', expected '${expected}'" PARENT_SCOPE)
  endif()
endfunction()

# The library finds its services beside itself, the command finds the
# libraries at ../lib.
expect_run_path("${PREFIX}/lib/librowpipe.so.${VERSION}" "$ORIGIN")
if(PROGRAM AND EXISTS "${PREFIX}/bin/${PROGRAM}")
  expect_run_path("${PREFIX}/bin/${PROGRAM}" "$ORIGIN/../lib")
endif()

# The package gives rowpipe::rowpipe the include directory once, and the
# services' declarations theirs once.
file(READ "${PREFIX}/lib/cmake/rowpipe/rowpipeTargets.cmake" targets)
string(REGEX MATCHALL "INTERFACE_INCLUDE_DIRECTORIES \"[^\"]*\"" include_dirs "${targets}")
list(SORT include_dirs)
if(NOT include_dirs STREQUAL "INTERFACE_INCLUDE_DIRECTORIES \"\${_IMPORT_PREFIX}/include\";INTERFACE_INCLUDE_DIRECTORIES \"\${_IMPORT_PREFIX}/include/rowpipe/services\"")
  string(APPEND problems "\n  include directories in rowpipeTargets.cmake: ${include_dirs}")
endif()

if(problems)
  message(FATAL_ERROR "installed tree ${PREFIX}:${problems}")
endif()
list(LENGTH files count)
message(STATUS "installed tree ${PREFIX}: ${count} files in place")

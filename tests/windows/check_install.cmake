# Checks a Windows install tree: the DLLs and programs in bin/, the catalog
# in dat/, the header in include/, the import libraries and package files in
# lib/; and that every DLL and program there needs only DLLs beside it or
# of the system, so the folder can be copied anywhere as it is.
#   cmake -DPREFIX=<prefix> -DOBJDUMP=<objdump> [-DPROGRAM=<file name>] -P check_install.cmake
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/installed_files.cmake)
set(problems "")

set(files ${installed_everywhere} bin/rowpipe.dll lib/librowpipe.dll.a)
foreach(service IN ITEMS kvtab osglue msgcat scriptsvc)
  list(APPEND files bin/lib${service}.dll lib/lib${service}.dll.a)
endforeach()
check_files_in_place()

# DLLs that every Windows has; anything else must be in bin/.
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll shell32.dll ole32.dll ws2_32.dll)

file(GLOB modules "${PREFIX}/bin/*.dll" "${PREFIX}/bin/*.exe")
set(present "")
foreach(module IN LISTS modules)
  get_filename_component(name "${module}" NAME)
  string(TOLOWER "${name}" name)
  list(APPEND present "${name}")
endforeach()
foreach(module IN LISTS modules)
  execute_process(COMMAND "${OBJDUMP}" -p "${module}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(APPEND problems "\n  ${OBJDUMP} cannot read ${module}")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" needed "${import}")
    string(TOLOWER "${needed}" needed)
    if(NOT needed IN_LIST present AND NOT needed IN_LIST system_dlls AND NOT needed MATCHES "^api-ms-win-")
      string(APPEND problems "\n  ${module} needs ${needed}, which is neither beside it nor a system DLL")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "${PREFIX}:${problems}")
endif()
list(LENGTH modules count)
message(STATUS "${PREFIX}: every file in place; ${count} modules need only each other and the system")

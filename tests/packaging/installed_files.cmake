# The part of an install tree's check that is the same on every platform:
# the files every tree holds, and the check that the files of a list are in
# place. Included by check_layout.cmake (shared objects) and
# tests/windows/check_install.cmake (DLLs).

# Files of every install tree, under the prefix.
set(installed_everywhere
  include/is_pipe.h
  include/rowpipe/services/scriptsvc_describe.h
  include/rowpipe/services/scriptsvc_records.h
  dat/is_m
  lib/cmake/rowpipe/rowpipeConfig.cmake
  lib/pkgconfig/rowpipe.pc)

# Adds the command (bin/PROGRAM, when PROGRAM is given) to the list files,
# and a line "missing FILE" to problems for each file of it not under PREFIX.
macro(check_files_in_place)
  if(PROGRAM)
    list(APPEND files bin/${PROGRAM})
  endif()
  foreach(file IN LISTS files)
    if(NOT EXISTS "${PREFIX}/${file}")
      string(APPEND problems "\n  missing ${file}")
    endif()
  endforeach()
endmacro()

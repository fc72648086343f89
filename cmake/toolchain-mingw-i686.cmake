# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686),
# the programs and tests run under Wine. Used as
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_rowpipe_mingw i686-w64-mingw32)
# The "posix" thread model: GoogleTest needs its std::mutex, which this
# GCC's "win32" model lacks. Its thread library (winpthread) is linked in
# statically with the rest of the runtime, below.
set(CMAKE_C_COMPILER ${_rowpipe_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_rowpipe_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_rowpipe_mingw}-windres)
set(CMAKE_AR ${_rowpipe_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_rowpipe_mingw}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${_rowpipe_mingw}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${_rowpipe_mingw}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_rowpipe_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread go inside each DLL and program: a
# controller loads rowpipe.dll and its services from one folder and must not
# need the compiler's runtime DLLs beside them. No C++ exception crosses a
# module boundary, so each module having its own copy is sound. Not
# "-static", which would also keep "-lfoo" from finding a DLL's import
# library; winpthread is taken whole, as the driver names its import
# library after everything else.
set(_rowpipe_static_runtime
    "-static-libgcc -static-libstdc++ -Wl,--whole-archive -l:libwinpthread.a -Wl,--no-whole-archive")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${_rowpipe_static_runtime})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${_rowpipe_static_runtime})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${_rowpipe_static_runtime})

# Test programs (add_test, gtest_discover_tests) run under Wine.
find_program(ROWPIPE_WINE NAMES wine wine-stable)
if(ROWPIPE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROWPIPE_WINE})
endif()

# GoogleTest programs are asked for their tests when ctest runs rather than
# after each link, so that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# CLI11 and nlohmann_json are header-only, so the build machine's copies
# (Debian's libcli11-dev and nlohmann-json3-dev) serve the target as they
# are. The cross build sees them through a folder of its own holding their
# package files and links to their include folders only: /usr/include as a
# whole holds the build machine's C library headers.
function(rowpipe_share_host_headers package include_folder)
  set(config /usr/share/cmake/${package})
  set(headers /usr/include/${include_folder})
  set(stage ${CMAKE_BINARY_DIR}/host-headers)
  if(NOT EXISTS ${config} OR NOT EXISTS ${headers} OR DEFINED CACHE{${package}_DIR})
    return()
  endif()
  file(COPY ${config} DESTINATION ${stage}/share/cmake)
  file(MAKE_DIRECTORY ${stage}/include)
  if(NOT EXISTS ${stage}/include/${include_folder})
    file(CREATE_LINK ${headers} ${stage}/include/${include_folder} SYMBOLIC)
  endif()
  set(${package}_DIR ${stage}/share/cmake/${package} CACHE PATH "${package}, header-only, from the build machine")
endfunction()
if(NOT CMAKE_IN_TRY_COMPILE)
  rowpipe_share_host_headers(CLI11 CLI)
  rowpipe_share_host_headers(nlohmann_json nlohmann)
endif()

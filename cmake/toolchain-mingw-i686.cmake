# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686),
# the programs and tests run under Wine. Used as
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_rowpipe_mingw i686-w64-mingw32)
# The "posix" thread model: it has the whole of <thread> and <mutex>. Its
# runtime is linked statically (below), so nothing but system DLLs is needed.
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
# module boundary, so each module having its own copy is sound.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs (add_test, gtest_discover_tests) run under Wine.
find_program(ROWPIPE_WINE NAMES wine wine-stable)
if(ROWPIPE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROWPIPE_WINE})
endif()

# GoogleTest programs are asked for their tests when ctest runs rather than
# after each link, so that building needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Serves find_package(GTest) from GoogleTest sources built inside this build
# tree, for builds that the system's prebuilt GoogleTest does not fit (a
# 32-bit or a cross build). Given to CMake as
#   -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES=<this file>
# with ROWPIPE_GTEST_SOURCE_DIR naming the sources (Debian's googletest
# package puts them in /usr/src/googletest). The sources are compiled with
# the flags and the toolchain of the build that includes this file.
set(ROWPIPE_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
    "GoogleTest sources to build in place of the system's GoogleTest")

macro(rowpipe_gtest_from_source method package)
  # Any other package is left to CMake's own find_package.
  if("${package}" STREQUAL "GTest")
    if(NOT TARGET GTest::gtest)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
      set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
      add_subdirectory("${ROWPIPE_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest"
                       EXCLUDE_FROM_ALL SYSTEM)
      # GoogleTest 1.11 and later name their targets GTest::* themselves.
      foreach(_rowpipe_gtest_target IN ITEMS gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${_rowpipe_gtest_target})
          add_library(GTest::${_rowpipe_gtest_target} ALIAS ${_rowpipe_gtest_target})
        endif()
      endforeach()
    endif()
    set(GTest_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER rowpipe_gtest_from_source SUPPORTED_METHODS FIND_PACKAGE)

# Installation: the layout of the build tree under a prefix (lib/ the shared
# libraries with their SONAME links, dat/ the message catalog, bin/ the
# programs, include/ the public header), plus a CMake package for
# find_package(rowpipe) and a pkg-config file. The library finds its
# services through its $ORIGIN run path and its catalog at ../dat/is_m, so
# the installed tree works wherever it is put. That is also why the folders
# are fixed names and not GNUInstallDirs' (whose lib/<multiarch> would put
# the catalog out of the library's reach). On Windows the DLLs go to bin/
# beside the programs, and lib/ keeps the import libraries.
include(CMakePackageConfigHelpers)

set(ROWPIPE_INSTALL_LIBDIR lib)
set(ROWPIPE_INSTALL_RUNTIMEDIR bin)
set(ROWPIPE_INSTALL_INCLUDEDIR include)
set(ROWPIPE_INSTALL_DATDIR dat)
set(ROWPIPE_INSTALL_CMAKEDIR ${ROWPIPE_INSTALL_LIBDIR}/cmake/rowpipe)
set(ROWPIPE_INSTALL_PKGCONFIGDIR ${ROWPIPE_INSTALL_LIBDIR}/pkgconfig)

# The include directory of rowpipe::rowpipe is given here, and only here.
install(TARGETS rowpipe EXPORT rowpipeTargets
  LIBRARY DESTINATION ${ROWPIPE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${ROWPIPE_INSTALL_RUNTIMEDIR}
  ARCHIVE DESTINATION ${ROWPIPE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${ROWPIPE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${ROWPIPE_INSTALL_INCLUDEDIR})
# The services go into the same export set as the library: CMake records
# them as the shared libraries librowpipe depends on (rowpipe::kvtab, ...).
# Of their headers only the script service's describe call is installed,
# with what it includes, for controllers that size their output buffer from
# it (examples/minimal_controller.c): in include/rowpipe/services, which
# rowpipe::scriptsvc carries.
install(TARGETS rowpipe_service_headers kvtab osglue msgcat scriptsvc EXPORT rowpipeTargets
  LIBRARY DESTINATION ${ROWPIPE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${ROWPIPE_INSTALL_RUNTIMEDIR}
  ARCHIVE DESTINATION ${ROWPIPE_INSTALL_LIBDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/rowpipe/services/scriptsvc_describe.h
  ${PROJECT_SOURCE_DIR}/include/rowpipe/services/scriptsvc.h
  ${PROJECT_SOURCE_DIR}/include/rowpipe/services/kvtab.h
  ${PROJECT_SOURCE_DIR}/include/rowpipe/services/svc_export.h
  ${PROJECT_SOURCE_DIR}/include/rowpipe/services/test_info.h
  DESTINATION ${ROWPIPE_INSTALL_INCLUDEDIR}/rowpipe/services)
install(FILES ${ROWPIPE_CATALOG_FILE} DESTINATION ${ROWPIPE_INSTALL_DATDIR})
if(TARGET rowpipe_cli)
  install(TARGETS rowpipe_cli RUNTIME DESTINATION ${ROWPIPE_INSTALL_RUNTIMEDIR})
endif()

install(EXPORT rowpipeTargets NAMESPACE rowpipe:: DESTINATION ${ROWPIPE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/rowpipeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/rowpipeConfig.cmake
  INSTALL_DESTINATION ${ROWPIPE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/rowpipeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/packaging/rowpipeConfig.cmake
  ${PROJECT_BINARY_DIR}/packaging/rowpipeConfigVersion.cmake
  DESTINATION ${ROWPIPE_INSTALL_CMAKEDIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/rowpipe.pc.in ${PROJECT_BINARY_DIR}/packaging/rowpipe.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/rowpipe.pc DESTINATION ${ROWPIPE_INSTALL_PKGCONFIGDIR})

# Cursor-store plug-ins sit beside the library, which loads them from its own
# folder; nothing links them, so they are not part of the export set.
if(TARGET rowpipe_store_redis)
  install(TARGETS rowpipe_store_redis LIBRARY DESTINATION ${ROWPIPE_INSTALL_LIBDIR})
endif()

# The Python package, in lib/python/rowpipe beside the libraries: with
# PYTHONPATH=<prefix>/lib/python it finds lib/librowpipe.so.1 two folders up.
if(ROWPIPE_PYTHON_SOURCES)
  install(FILES ${ROWPIPE_PYTHON_SOURCES} DESTINATION ${ROWPIPE_INSTALL_LIBDIR}/python/rowpipe)
endif()

# Installation: the layout of the build tree under a prefix (lib/ the shared
# libraries with their SONAME links, dat/ the message catalog, bin/ the
# programs, include/ the public header), plus a CMake package for
# find_package(rowpipe) and a pkg-config file. The library finds its
# services through its $ORIGIN run path and its catalog at ../dat/is_m, so
# the installed tree works wherever it is put.
include(CMakePackageConfigHelpers)

set(ROWPIPE_INSTALL_INCLUDEDIR include)
set(ROWPIPE_INSTALL_DATDIR dat)
set(ROWPIPE_INSTALL_CMAKEDIR ${ROWPIPE_INSTALL_LIBDIR}/cmake/rowpipe)
set(ROWPIPE_INSTALL_PKGCONFIGDIR ${ROWPIPE_INSTALL_LIBDIR}/pkgconfig)

# The services go into the same export set as the library: CMake records
# them as the shared libraries librowpipe depends on (rowpipe::kvtab, ...).
# Their headers are not installed; the declarations target comes along empty.
set(_rowpipe_exported "")
foreach(_rowpipe_service IN ITEMS kvtab osglue msgcat scriptsvc)
  if(TARGET ${_rowpipe_service})
    list(APPEND _rowpipe_exported ${_rowpipe_service})
  endif()
endforeach()
if(_rowpipe_exported)
  install(TARGETS rowpipe_service_headers ${_rowpipe_exported} EXPORT rowpipeTargets
    LIBRARY DESTINATION ${ROWPIPE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${ROWPIPE_INSTALL_RUNTIMEDIR}
    ARCHIVE DESTINATION ${ROWPIPE_INSTALL_LIBDIR})
endif()

if(TARGET rowpipe_catalog)
  if(NOT DEFINED ROWPIPE_CATALOG_FILE)
    set(ROWPIPE_CATALOG_FILE ${ROWPIPE_DAT_DIR}/is_m)
  endif()
  install(FILES ${ROWPIPE_CATALOG_FILE} DESTINATION ${ROWPIPE_INSTALL_DATDIR})
endif()

foreach(_rowpipe_program IN ITEMS rowpipe_cli)
  if(TARGET ${_rowpipe_program})
    install(TARGETS ${_rowpipe_program} RUNTIME DESTINATION ${ROWPIPE_INSTALL_RUNTIMEDIR})
  endif()
endforeach()

if(TARGET rowpipe)
  install(TARGETS rowpipe EXPORT rowpipeTargets
    LIBRARY DESTINATION ${ROWPIPE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${ROWPIPE_INSTALL_RUNTIMEDIR}
    ARCHIVE DESTINATION ${ROWPIPE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${ROWPIPE_INSTALL_INCLUDEDIR}
    INCLUDES DESTINATION ${ROWPIPE_INSTALL_INCLUDEDIR})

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

  configure_file(${PROJECT_SOURCE_DIR}/cmake/rowpipe.pc.in
    ${PROJECT_BINARY_DIR}/packaging/rowpipe.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/rowpipe.pc DESTINATION ${ROWPIPE_INSTALL_PKGCONFIGDIR})
endif()

# Cursor-store plug-ins sit beside the library, which loads them from its own
# folder; nothing links them, so they are not part of the export set.
if(TARGET rowpipe_store_redis)
  install(TARGETS rowpipe_store_redis LIBRARY DESTINATION ${ROWPIPE_INSTALL_LIBDIR})
endif()

# The installed form of the engine, the way applications consume it:
#
#   <prefix>/include/kiv/                   the public C headers of include/
#   <prefix>/<libdir>/libkiv*.so*           the shared libraries (kiv_add_library)
#   <prefix>/<libdir>/cmake/kiv/            find_package(kiv): one imported
#                                           target kiv::<library> per library
#   <prefix>/<libdir>/pkgconfig/kiv*.pc     one pkg-config file per library
#
# The headers get a folder of their own because some of their names are
# generic (tfstypes.h); they include each other by quoted name, which resolves
# beside the including header, and applications name them without the folder
# (#include "kivtypes.h", as generated code does): the imported targets and
# the pkg-config files put <prefix>/include/kiv on the include path. Nothing
# installed refers to the source or the build tree, and the CMake package finds
# its files relative to itself, so an installed tree can be moved.
include(CMakePackageConfigHelpers)

set(KIV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kiv)
set(KIV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kiv)

file(GLOB kiv_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${kiv_public_headers} DESTINATION ${KIV_INSTALL_INCLUDEDIR})

# Every library that kiv_add_library installs joins the export set kivTargets.
install(EXPORT kivTargets NAMESPACE kiv:: DESTINATION ${KIV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kivConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/kivConfig.cmake
                              INSTALL_DESTINATION ${KIV_INSTALL_CMAKEDIR})
# All libraries of one major version keep their interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/kivConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/kivConfig.cmake ${PROJECT_BINARY_DIR}/package/kivConfigVersion.cmake
        DESTINATION ${KIV_INSTALL_CMAKEDIR})

# kiv_install_pkgconfig(<library> <kiv libraries it links>)
# Installs <library>.pc. Its prefix is the one the tree is installed to, which
# `cmake --install --prefix` may choose after configuration, so the file is
# written in two steps: now with every other field, and at install time with
# the prefix.
function(kiv_install_pkgconfig name links)
  set(requires "")
  foreach(dep IN LISTS links)
    list(APPEND requires "${dep} = ${PROJECT_VERSION}")
  endforeach()
  list(JOIN requires ", " KIV_PC_REQUIRES)
  set(KIV_PC_NAME ${name})
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(KIV_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(KIV_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(KIV_PC_PREFIX "@KIV_PC_PREFIX@") # kept for the install step
  set(partial ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(final ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kiv.pc.in ${partial} @ONLY)
  install(CODE "set(KIV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${partial}\" \"${final}\" @ONLY)")
  install(FILES ${final} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

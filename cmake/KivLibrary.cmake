# kiv_add_library(<name> ROOT <dir...> [LINK <kiv libraries...>] [SYSTEM <system libraries...>])
#
# Builds <name>_obj (PIC objects), the shared deliverable <name> and the static
# archive <name>_static from the same objects. Sources are every .cpp/.c file
# below <dir>, which keeps its concerns in sub-folders. Only source/ (with the
# public headers' folder) is on the include path, so a header is named by its
# path from source/, which starts with its library's folder:
# #include "base/containers/btree.h".
# The shared library links the shared forms of its kiv dependencies, the
# static archive the static forms, so a test executable that links
# <name>_static holds exactly one copy of every layer.
#
# The shared library is the deliverable, and the call installs it: the file
# with its SONAME (lib<name>.so.<major> -> lib<name>.so.<version>, plus the
# lib<name>.so link), its entry in the exported target set (imported as
# kiv::<name> through find_package(kiv), see KivPackage.cmake) and its
# pkg-config file <name>.pc. The library's folder on its include path serves
# the build only; an installed target carries just the public headers' folder.
function(kiv_add_library name)
  cmake_parse_arguments(ARG "" "" "ROOT;LINK;SYSTEM" ${ARGN})
  set(srcs)
  foreach(root IN LISTS ARG_ROOT)
    file(GLOB_RECURSE root_srcs CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.c)
    list(APPEND srcs ${root_srcs})
  endforeach()
  if(NOT srcs)
    message(STATUS "${name}: no sources yet, not built")
    return()
  endif()
  set(inc_dirs ${PROJECT_SOURCE_DIR}/source)

  add_library(${name}_obj OBJECT ${srcs})
  target_include_directories(${name}_obj PUBLIC ${PROJECT_SOURCE_DIR}/include ${inc_dirs})
  target_compile_definitions(${name}_obj PRIVATE KIV_BUILDING_LIBRARY=1)
  foreach(dep IN LISTS ARG_LINK)
    target_include_directories(${name}_obj PUBLIC $<TARGET_PROPERTY:${dep}_obj,INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_obj>)
  foreach(lib ${name} ${name}_static)
    target_include_directories(${lib} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include;${inc_dirs}>")
    target_link_libraries(${lib} PUBLIC ${ARG_SYSTEM} Threads::Threads ${CMAKE_DL_LIBS})
  endforeach()
  foreach(dep IN LISTS ARG_LINK)
    target_link_libraries(${name} PUBLIC ${dep})
    target_link_libraries(${name}_static PUBLIC ${dep}_static)
  endforeach()

  # Installed libraries find each other in their own folder ($ORIGIN), so an
  # installed tree works wherever it is put.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                           INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} INTERFACE $<INSTALL_INTERFACE:${KIV_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${name} EXPORT kivTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  kiv_install_pkgconfig(${name} "${ARG_LINK}")
  set_property(GLOBAL APPEND PROPERTY KIV_INSTALLED_LIBRARIES ${name})
  # Every symbol of a deliverable must resolve at link time. clang does not
  # link the sanitizer runtimes into shared libraries, so sanitized clang
  # builds (the fuzzers) leave that check to the executables.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT (KIV_SANITIZE OR KIV_BUILD_FUZZ))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # A library's calls to its own functions stay inside it: an application
  # (or another library) that defines a function of the same name does not
  # take them over. Functions only, so data keeps the usual rules (an
  # executable's copy of an exported object stays the one every library sees).
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
endfunction()

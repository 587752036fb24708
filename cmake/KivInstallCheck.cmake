# InstallIntegration.Package: installs the current build into a temporary
# prefix and builds examples/install_check against it through find_package(kiv)
# and through pkg-config, with this build's generator, C compiler and
# sanitizer flags (a sanitized library needs a sanitized program), then runs
# it. Included after every library is defined: the test checks each one that
# kiv_add_library installed.
get_property(kiv_installed_libraries GLOBAL PROPERTY KIV_INSTALLED_LIBRARIES)
get_directory_property(kiv_sanitize_flags DIRECTORY ${PROJECT_SOURCE_DIR} LINK_OPTIONS)
list(FILTER kiv_sanitize_flags INCLUDE REGEX "^-fsanitize=")
list(JOIN kiv_sanitize_flags " " kiv_sanitize_flags)
add_test(NAME InstallIntegration.Package
         COMMAND sh ${PROJECT_SOURCE_DIR}/examples/install_check/install_check_test.sh
                 ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${CMAKE_GENERATOR} ${CMAKE_MAKE_PROGRAM} ${CMAKE_C_COMPILER}
                 "${kiv_sanitize_flags}" ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_BINDIR} ${PROJECT_VERSION}
                 ${kiv_installed_libraries})
# Installs of one build write its install_manifest.txt: one at a time.
set_tests_properties(InstallIntegration.Package PROPERTIES LABELS integration TIMEOUT 300 RESOURCE_LOCK kiv_install)

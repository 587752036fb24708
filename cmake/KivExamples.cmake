# Examples.Library: builds examples/library against an installed copy of
# this build through find_package(kiv), as an application is built (this
# build's generator, C compiler and sanitizer flags), runs it and checks
# what it prints, so that the example keeps working with the interface it
# documents.
get_directory_property(kiv_example_sanitize DIRECTORY ${PROJECT_SOURCE_DIR} LINK_OPTIONS)
list(FILTER kiv_example_sanitize INCLUDE REGEX "^-fsanitize=")
list(JOIN kiv_example_sanitize " " kiv_example_sanitize)
add_test(NAME Examples.Library
         COMMAND sh ${PROJECT_SOURCE_DIR}/examples/library/library_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 ${CMAKE_GENERATOR} ${CMAKE_MAKE_PROGRAM} ${CMAKE_C_COMPILER} "${kiv_example_sanitize}")
set_tests_properties(Examples.Library PROPERTIES LABELS integration TIMEOUT 300 RESOURCE_LOCK kiv_install)

# Examples.First: the README's first program, built through pkg-config with
# the header of ids that the installed kivddl makes from its schema, run
# twice in a document root of its own.
add_test(NAME Examples.First
         COMMAND sh ${PROJECT_SOURCE_DIR}/examples/first/first_test.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                 ${CMAKE_C_COMPILER} "${kiv_example_sanitize}" ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(Examples.First PROPERTIES LABELS integration TIMEOUT 300 RESOURCE_LOCK kiv_install)

# Examples.Shop: the main job's example database (scripts/run-example)
# created, filled and queried through this build's SQL shell.
add_test(NAME Examples.Shop COMMAND sh ${PROJECT_SOURCE_DIR}/examples/shop_test.sh $<TARGET_FILE:kivsql_tool>)
set_tests_properties(Examples.Shop PROPERTIES LABELS integration TIMEOUT 300 ENVIRONMENT "TZ=UTC")

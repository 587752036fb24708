// ddl_catalog.h - the JSON catalog of a DDL script, for tests that need a
// schema of their own: the script is compiled by the DDL compiler and the
// schema written out by the catalog generator, so a test states its tables,
// keys and references in DDL instead of hand-written catalog JSON.
#pragma once

#include <string>

namespace kivtest {

// The catalog text of the script; "" (and a test failure naming the code)
// when it does not compile.
std::string catalogFromDdl(const char *ddl);

} // namespace kivtest

/*
 * udf_query.h - installs the system function query() (udf_query.cpp) as
 * the row the system functions' table calls through (catSetQueryUdf).
 * Called by the static initializers of the objects every SQL program links
 * (the connect and execute calls), so that a program linking the static
 * library has it as a shared-library one does. C++ only.
 */
#ifndef KIV_ZSQL_API_UDF_QUERY_H
#define KIV_ZSQL_API_UDF_QUERY_H

bool sqlInstallQueryUdf();

#endif

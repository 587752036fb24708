// syscat_register.cpp - the registration rows of the catalog tables, one
// per table in table order, as kiv_dbRegisterVirtualTables takes them. Only
// the slots of a forward-only read are ever filled (open, first, next,
// count, read a column, close): the core answers eNOTIMPLEMENTED for the
// others, which keeps every catalog table read-only.
#include "sql/catalog/syscat.h"

namespace {

// A row with the table id alone.
constexpr VTLOADTABLE idOnly(KIV_TABLE_ID id) {
    VTLOADTABLE t{};
    t.tableId = id;
    return t;
}

// A row with the six slots of a forward-only read.
constexpr VTLOADTABLE reader(KIV_TABLE_ID id, VT_OPEN_FCN init, VT_POSITION_FCN first, VT_POSITION_FCN next,
                             VT_COUNT_FCN count, VT_READCOLUMN_VALUE_FCN read, VT_CLOSE_FCN free) {
    VTLOADTABLE t = idOnly(id);
    t.vtOpen = init;
    t.vtCursorFirst = first;
    t.vtCursorNext = next;
    t.vtCursorGetCount = count;
    t.vtReadColumnIntoValue = read;
    t.vtClose = free;
    return t;
}

#define SYSCAT_READER(id, prefix)                                                                                      \
    reader((id), prefix##Init, prefix##CursorFirst, prefix##CursorNext, prefix##GetCount, prefix##ReadColumnIntoValue, \
           prefix##Free)

} // namespace

const VTLOADTABLE syscatFcnTable[SYSCAT_NUM_TABLES] = {
    SYSCAT_READER(SYSTAB_ID, systab),           // sys_table
    SYSCAT_READER(SYSCOL_ID, syscol),           // sys_column
    SYSCAT_READER(SYSKEY_ID, syskey),           // sys_key
    SYSCAT_READER(SYSFKEY_ID, sysfkey),         // sys_fkey
    SYSCAT_READER(SYSCOLPRIV_ID, syscolpriv),   // sys_colpriv
    SYSCAT_READER(SYSSPCOL_ID, sysspcol),       // sys_spcol
    SYSCAT_READER(SYSPROC_ID, sysproc),         // sys_proc
    SYSCAT_READER(SYSPROCCOL_ID, sysproccol),   // sys_proccol
    SYSCAT_READER(SYSTYPE_ID, systype),         // sys_type
    SYSCAT_READER(SYSTYPEJDBC_ID, systypejdbc), // sys_type_jdbc
    SYSCAT_READER(SYSTYPEADO_ID, systypeado),   // sys_type_ado
    SYSCAT_READER(SYSTABTYPE_ID, systabtype),   // sys_tabtype
    SYSCAT_READER(SYSPLAN_ID, sysplan),         // sys_plan
    SYSCAT_READER(SYSSTAT_ID, sysstat),         // sys_stat
    SYSCAT_READER(SYSOPTION_ID, sysdbinfo),     // sys_dbinfo
    SYSCAT_READER(SYSTRIGGER_ID, systrigger),   // sys_trigger
};

#undef SYSCAT_READER

// syscat_register.cpp - the registration rows of the catalog tables, one
// per table in table order, as kiv_dbRegisterVirtualTables takes them. Only
// the slots of a forward-only read are ever filled (open, first, next,
// count, read a column, close): the core answers eNOTIMPLEMENTED for the
// others, which keeps every catalog table read-only.
//
// The tables without readers yet (sys_spcol, sys_proc, sys_proccol,
// sys_stat, sys_trigger) carry only the table id, so every cursor
// operation on them answers eNOTIMPLEMENTED until their callbacks are
// written.
#include "sql/catalog/syscat.h"

namespace {

// A row whose table has no reader yet.
constexpr VTLOADTABLE unread(KIV_TABLE_ID id) {
    VTLOADTABLE t{};
    t.tableId = id;
    return t;
}

// A row with the six slots of a forward-only read.
constexpr VTLOADTABLE reader(KIV_TABLE_ID id, VT_OPEN_FCN init, VT_POSITION_FCN first, VT_POSITION_FCN next,
                             VT_COUNT_FCN count, VT_READCOLUMN_VALUE_FCN read, VT_CLOSE_FCN free) {
    VTLOADTABLE t = unread(id);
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
    SYSCAT_READER(SYSTAB_ID, systab),
    SYSCAT_READER(SYSCOL_ID, syscol),
    SYSCAT_READER(SYSKEY_ID, syskey),
    SYSCAT_READER(SYSFKEY_ID, sysfkey),
    SYSCAT_READER(SYSCOLPRIV_ID, syscolpriv),
    unread(SYSSPCOL_ID),
    unread(SYSPROC_ID),
    unread(SYSPROCCOL_ID),
    SYSCAT_READER(SYSTYPE_ID, systype),
    SYSCAT_READER(SYSTYPEJDBC_ID, systypejdbc),
    SYSCAT_READER(SYSTYPEADO_ID, systypeado),
    SYSCAT_READER(SYSTABTYPE_ID, systabtype),
    SYSCAT_READER(SYSPLAN_ID, sysplan),
    unread(SYSSTAT_ID),
    SYSCAT_READER(SYSOPTION_ID, sysdbinfo),
    unread(SYSTRIGGER_ID),
};

#undef SYSCAT_READER

// Tests of the SQL options: codes and values, typed and as settings text,
// the word parsers, date and time formats, the sort cost, initialisation
// from settings and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config_fixture.h"
#include "kivtest.h"

namespace {
namespace sql_options_test {

using cfgtest::Records;

// Each value here differs from the default checked in Defaults, for instance 10 cache slots
// against 64 and optimizeparameters=no against 1. A case that sets an empty value can therefore
// tell a real reset from a field that was left alone. The three cache sizes are 200, 300 and 400
// so that a value landing in the wrong field shows up. A value changed to its default here would
// weaken the empty-value cases below.
const char kStart[] =
    "autocommit=yes;snapshotmode=auto;dateformat=dd.mm.yyyy;timeformat=HH:MM;wildall=*;wildone=?;"
    "reservebytes=1k;distinctcachesize=200;groupbycachesize=300;orderbycachesize=400;sortcostfactor=0.25;"
    "slotspercachenode=10;debugmode=3;optthreshold=4;defaulttransaction=read;defaultopenmode=exclusive;"
    "ignoreimporterrors=yes;generateproccfile=yes;optimizeparameters=no;transactionisolevel=read_committed;"
    "roundingmode=up";

// The two dump helpers pick which half of Records a table is checked against: the typed options
// here, the settings text in the next one. They have the same signature so that either can be
// passed to runCases.
std::string sqlOptions(const Records &r) { return cfgtest::dump(r.sql); }
std::string sqlSettings(const Records &r) { return cfgtest::dump(r.sqlSettings); }

TEST(SqlOptions, Defaults) {
    Records r;
    // The whole dump is compared, so a field added to it or a changed default must be reflected
    // here. The sort factor shows 17 significant digits because 6.2e-05 has no exact binary form.
    // The three debug fields at the end, debugOptPlan, debugOptTables and debugProc, are set by no
    // key in kStart.
    EXPECT_EQ("autocommit=0 useSnapshot=0 date_format=2 date_sep=- time_format=7 wildAll=% wildOne=_ reserveBytes=0 "
              "distinctCacheSize=10000 groupByCacheSize=10000 orderByCacheSize=10000 "
              "optSortFactor=6.2000000000000003e-05 cacheSlots=64 debugOpt=0 optThreshold=0 transDefault=34 "
              "defaultOpenMode=0 ignoreImpError=0 genProcCFile=0 optParams=1 debugOptPlan=0 debugOptTables=0 "
              "debugProc=0 transIsoLevel=0 roundingMode=0",
              cfgtest::dump(r.sql));
}

TEST(SqlOptions, ValuesAndRefusals) {
    // Rows run against the kStart values, which is why an empty dateformat gives format 2 but
    // keeps the dot from dd.mm.yyyy. Limits are tested on both sides: 99 and 100 for a cache size,
    // 4, 5, 1023 and 1024 for the slots. Size suffixes are decimal, so 5g is 5000000000 and needs
    // more than 32 bits, while 3g is too large for optthreshold. Words match in any letter case.
    // The '_' refused for wildall is not a clash with the current wildone, which is '?' at that
    // point.
    cfgtest::runCases(kStart,
                      {
                          {"autocommit=no", sOKAY, "autocommit=0"},
                          {"autocommit=", sOKAY, "autocommit=0"},
                          {"autocommit=maybe", eINVOPTIONVALUE, ""},
                          {"snapshotmode=MANUAL", sOKAY, "useSnapshot=0"},
                          {"snapshotmode=AUTO", sOKAY, "useSnapshot=1"},
                          {"snapshotmode=", sOKAY, "useSnapshot=0"},
                          {"snapshotmode=on", eBADSNAPSHOTMODE, ""},
                          {"dateformat=mm/dd/yyyy", sOKAY, "date_format=1 date_sep=/"},
                          {"dateformat=YYYY-MM-DD", sOKAY, "date_format=2 date_sep=-"},
                          {"dateformat=", sOKAY, "date_format=2 date_sep=."}, // the separator stays
                          {"dateformat=dd,mm,yyyy", eINVDATEFMT, ""},         // read as a list
                          {"dateformat=yyyy-mm", eINVDATEFMT, ""},
                          {"dateformat=yyyy-mm/dd", eINVDATEFMT, ""},
                          {"timeformat=HH:MM:SS", sOKAY, "time_format=3"},
                          {"timeformat=hh", sOKAY, "time_format=1"},
                          {"timeformat=", sOKAY, "time_format=7"},
                          {"timeformat=MM:SS", eINVTIMEFMT, ""},
                          {"wildall=%", sOKAY, "wildAll=%"},
                          {"wildall='*'", sOKAY, "wildAll=*"},
                          {"wildall=", sOKAY, "wildAll=%"},
                          {"wildall='_'", eBADWILDALL, ""},
                          {"wildall='**'", eBADWILDALL, ""}, // one character, not its first
                          {"wildone='_'", sOKAY, "wildOne=_"},
                          {"wildone=.", sOKAY, "wildOne=."},
                          {"wildone=", sOKAY, "wildOne=_"},
                          {"wildone=*", eBADWILDONE, ""},
                          {"reservebytes=5g", sOKAY, "reserveBytes=5000000000"},
                          {"reservebytes=", sOKAY, "reserveBytes=0"},
                          {"reservebytes=-1", eINVOPTIONVALUE, ""},
                          {"distinctcachesize=100", sOKAY, "distinctCacheSize=100"},
                          {"distinctcachesize=99", eSQL_CACHESIZE, ""},
                          {"groupbycachesize=", sOKAY, "groupByCacheSize=10000"},
                          {"orderbycachesize=0", eSQL_CACHESIZE, ""},
                          {"orderbycachesize=abc", eINVSTRING, ""},
                          {"sortcostfactor=0.5", sOKAY, "optSortFactor=0.5"},
                          {"sortcostfactor=1", sOKAY, "optSortFactor=1"},
                          {"sortcostfactor=", sOKAY, "optSortFactor=6.2000000000000003e-05"},
                          {"sortcostfactor=2", eSQL_SORTCOST, ""},
                          {"sortcostfactor=-0.5", eSQL_SORTCOST, ""},
                          {"sortcostfactor=0", eINVSTRING, ""},
                          {"sortcostfactor=0.0", eINVSTRING, ""},
                          {"sortcostfactor=0.5x", eINVSTRING, ""}, // never read as 0.5
                          {"sortcostfactor=cheap", eINVSTRING, ""},
                          {"slotspercachenode=5", sOKAY, "cacheSlots=5"},
                          {"slotspercachenode=1023", sOKAY, "cacheSlots=1023"},
                          {"slotspercachenode=4", eINVOPTIONVALUE, ""},
                          {"slotspercachenode=1024", eINVOPTIONVALUE, ""},
                          {"slotspercachenode=", sOKAY, "cacheSlots=64"},
                          {"debugmode=-7", sOKAY, "debugOpt=-7"},
                          {"debugmode=", sOKAY, "debugOpt=0"},
                          {"optthreshold=3g", eINVOPTIONVALUE, ""},
                          {"optthreshold=abc", eINVSTRING, ""},
                          {"defaulttransaction=read", sOKAY, "transDefault=66"},
                          {"defaulttransaction=Snapshot", sOKAY, "transDefault=130"},
                          {"defaulttransaction=", sOKAY, "transDefault=34"},
                          {"defaulttransaction=write", eINVOPTIONVALUE, ""},
                          {"defaultopenmode=READWRITE", sOKAY, "defaultOpenMode=0"},
                          {"defaultopenmode=readonly", sOKAY, "defaultOpenMode=2"},
                          {"defaultopenmode=", sOKAY, "defaultOpenMode=0"},
                          {"defaultopenmode=private", eINVOPTIONVALUE, ""},
                          {"ignoreimporterrors=", sOKAY, "ignoreImpError=0"},
                          {"generateproccfile=0", sOKAY, "genProcCFile=0"},
                          {"optimizeparameters=", sOKAY, "optParams=1"},
                          {"transactionisolevel=READ_UNCOMMITTED", sOKAY, "transIsoLevel=2"},
                          {"transactionisolevel=", sOKAY, "transIsoLevel=0"},
                          {"transactionisolevel=repeatable_read", eINVOPTIONVALUE, ""},
                          {"roundingmode=towards_zero", sOKAY, "roundingMode=4"},
                          {"roundingmode=NEAREST_TIES_AWAY_FROM_ZERO", sOKAY, "roundingMode=1"},
                          {"roundingmode=", sOKAY, "roundingMode=0"},
                          {"roundingmode=sideways", eINVOPTIONVALUE, ""},
                      },
                      false, sqlOptions);
}

TEST(SqlOptions, SettingsKeepTheTextAccepted) {
    // The same start text now goes down the settings path, chosen by the true argument, and the
    // result is text, not numbers. Words keep the case they were typed in, as in 'Auto', but
    // booleans and sizes are stored in normal form: no becomes 'false' and 2k becomes '2000'. An
    // empty value leaves no text at all, shown as (none), instead of writing the default. Some
    // codes differ from the typed path: orderbycachesize=abc gives eINVOPTIONVALUE here and
    // eINVSTRING there.
    cfgtest::runCases(kStart,
                      {
                          {"autocommit=no", sOKAY, "autocommit='false'"},
                          {"autocommit=", sOKAY, "autocommit=(none)"},
                          {"snapshotmode=Auto", sOKAY, "useSnapshot='Auto'"},
                          {"snapshotmode=on", eBADSNAPSHOTMODE, ""},
                          {"dateformat=mm/dd/yyyy", sOKAY, "date_format='mm/dd/yyyy'"},
                          {"dateformat=dd,mm,yyyy", eINVDATEFMT, ""},
                          {"timeformat=hh:mm", sOKAY, "time_format='hh:mm'"},
                          {"timeformat=x", eINVTIMEFMT, ""},
                          {"wildall='*'", sOKAY, "wildAll='*'"},
                          {"wildall='_'", eBADWILDALL, ""},
                          {"wildone=?", sOKAY, "wildOne='?'"},
                          {"reservebytes=2k", sOKAY, "reserveBytes='2000'"},
                          {"distinctcachesize=99", eSQL_CACHESIZE, ""},
                          {"groupbycachesize=1k", sOKAY, "groupByCacheSize='1000'"},
                          {"orderbycachesize=abc", eINVOPTIONVALUE, ""},
                          {"sortcostfactor=0.5", sOKAY, "optSortFactor='0.500000'"}, // as the option string gave it
                          {"sortcostfactor=0", eINVOPTIONVALUE, ""},
                          {"sortcostfactor=2", eSQL_SORTCOST, ""},
                          {"slotspercachenode=1024", eINVOPTIONVALUE, ""},
                          {"slotspercachenode=", sOKAY, "cacheSlots=(none)"},
                          {"debugmode=-7", sOKAY, "debugOpt='-7'"},
                          {"defaulttransaction=read", sOKAY, "transDefault='read'"},
                          {"defaulttransaction=write", eINVOPTIONVALUE, ""},
                          {"transactionisolevel=serializable", sOKAY, "transIsoLevel='serializable'"},
                          {"roundingmode=down", sOKAY, "roundingMode='down'"},
                      },
                      true, sqlSettings);
}

TEST(SqlOptions, OtherClassesAndAbsentKeys) {
    Records r;
    // The first four keys are present with values, so their refusal below cannot come from a
    // missing entry. cursortype is left out on purpose of this text, and must still give
    // eINVOPTION: the class of the key is decided before its value is looked up.
    cfgtest::Kv kv = cfgtest::parse("cache_size=300;db_size=1g;docroot=/x;btreeuse=1");
    for (const char *key : {"cache_size", "db_size", "docroot", "btreeuse", "cursortype"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(eINVOPTION, b_optionProcessSQLConfigKeyValue(&r.sql, kv.get(), cfgtest::row(key), r.tag));
        EXPECT_EQ(eINVOPTION, b_optionProcessSQLSettingKeyValue(&r.sqlSettings, kv.get(), cfgtest::row(key), r.tag));
    }
    // wildall does belong to the SQL class but is not in the parsed text, so the answer is
    // sNOTFOUND, distinct from the eINVOPTION of a foreign key. A caller can tell "not given" from
    // "not mine".
    EXPECT_EQ(sNOTFOUND, b_optionProcessSQLConfigKeyValue(&r.sql, kv.get(), cfgtest::row("wildall"), r.tag));
    // snapshotmode (0x24017) may not be set from a user-defined function;
    // that is the SQL engine's check, and the key is an SQL key here.
    EXPECT_EQ(KIV_OPT_NOT_IN_UDF, b_optionRestrictions(KIV_OPT_SNAPSHOT));
    EXPECT_EQ(sOKAY, r.applyConfigText("snapshotmode=auto"));
    EXPECT_EQ(KIV_TRUE, r.sql.useSnapshot);
}

TEST(SqlOptions, SettersAndWords) {
    // Zeroed, not set to the defaults, so the checks below rest only on what each setter writes.
    KIV_SQL_OPTIONS o{};
    // NaN compares false with everything, so a plain test for below 0 or above 1 would let it
    // through; the setter has to refuse it explicitly or by requiring the value to be inside the
    // range.
    EXPECT_EQ(eSQL_SORTCOST, b_configSetSortCost(&o, std::nan("")));
    EXPECT_EQ(sOKAY, b_configSetSortCost(&o, 0.0));
    EXPECT_EQ(0.0, o.optSortFactor);
    // The text is a well-formed number equal to zero. The typed setter has just accepted 0.0, but
    // the string form refuses zero however it is spelled, as it does for 0 and 0.0 in the table
    // above.
    EXPECT_EQ(eINVSTRING, b_configSetSortCostFromString(&o, "0e5"));
    EXPECT_EQ(sOKAY, b_configSetSortCostFromString(&o, "2.5e-1"));
    EXPECT_EQ(0.25, o.optSortFactor);
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetTransDefault(&o, KIV_TRANS_NESTED_READ));
    EXPECT_EQ(eINVDATESEP, b_configSetDateFormat(&o, KIV_YYYYMMDD, 'x'));
    EXPECT_EQ(eINVDATEFMT, b_configSetDateFormat(&o, 4, '-'));
    EXPECT_EQ(eINVTIMEFMT, b_configSetTimeFormat(&o, 8));
    // The string setter reports eRANGE for 4, whereas slotspercachenode=4 in an option string
    // gives eINVOPTIONVALUE. The two entry points have separate codes for the same limit.
    EXPECT_EQ(eRANGE, b_configSetSlotsPerCacheNodeFromString(&o, "4"));
    // This is 2 to the power 32, one more than an unsigned 32-bit number can hold. Cut to 32 bits
    // it would become 0, so the overflow must be noticed during conversion.
    EXPECT_EQ(eRANGE, b_configSetDistinctCacheSizeFromString(&o, "4294967296"));
    // Suffixes are not understood at this level. The settings path has already expanded them when
    // it stores the text, as 1k to '1000', so these setters see digits only.
    EXPECT_EQ(eINVSTRING, b_configSetDebugModeFromString(&o, "3k"));
    EXPECT_EQ(eINVOPTIONVALUE, b_configSetTransIsoLevel(&o, static_cast<ZSQL_TRANS_LEVEL>(5)));
    EXPECT_EQ(sOKAY, b_configSetTransIsoLevel(&o, transLevelSnapshot));
    KIV_OPEN_MODE mode = KIV_OPEN_EXCLUSIVE;
    // A null text is an error, while an empty text, tried next on the other word parsers, selects
    // the default.
    EXPECT_EQ(eINVNULLARG, b_optionGetOpenModeFromString(nullptr, &mode));
    // Starts away from the expected result, so the check on it proves that the parser wrote the
    // default. The rounding mode below is prepared the same way.
    ZSQL_TRANS_LEVEL level = transLevelSnapshot;
    EXPECT_EQ(sOKAY, b_optionGetTransIsoLevelFromString("", &level));
    EXPECT_EQ(transLevelSerializable, level);
    KIV_BCD_ROUNDING_MODE rounding = KIV_BCD_ROUND_UP;
    EXPECT_EQ(sOKAY, b_optionGetRoundingModeFromString("", &rounding));
    EXPECT_EQ(KIV_BCD_ROUND_NEAREST_TIES_TO_EVEN, rounding);
    // An empty string is refused here, although wildall= in an option string resets the wildcard
    // to %. The empty value must therefore be dealt with before this setter is reached.
    EXPECT_EQ(eBADWILDALL, b_configSetWildAllFromString(&o, ""));
    EXPECT_EQ(eBADWILDONE, b_configSetWildOne(nullptr, '%'));
}

TEST(SqlOptions, InitialisedFromSettingsAsAppliedDirectly) {
    Records r;
    // Set in both records. An initialiser that cleared or defaulted the field would make the two
    // dumps differ.
    r.sql.debugOptPlan = KIV_TRUE; // not the initialiser's
    ASSERT_EQ(sOKAY, r.applyConfigText(kStart));
    // The same text is taken by two routes, straight into typed options and into settings text
    // that is converted afterwards. The sort factor survives the detour because 0.25 is stored
    // with six decimals as 0.250000, which reads back exactly; a value needing more decimals would
    // not compare equal.
    ASSERT_EQ(sOKAY, r.applySettingText(kStart));
    KIV_SQL_OPTIONS fromSettings{};
    fromSettings.debugOptPlan = KIV_TRUE;
    ASSERT_EQ(sOKAY, b_configInitializeSQL(&fromSettings, &r.sqlSettings, r.tag));
    EXPECT_EQ(cfgtest::dump(r.sql), cfgtest::dump(fromSettings));
    // The first bad setting is returned.
    char bad[] = "20x";
    // The digits 20 are also below the cache size minimum of 100, yet eINVSTRING is expected and
    // not eSQL_CACHESIZE: the trailing letter rejects the text before any range check.
    r.sqlSettings.groupByCacheSize = bad;
    EXPECT_EQ(eINVSTRING, b_configInitializeSQL(&fromSettings, &r.sqlSettings, r.tag));
    // The local array is destroyed before r, which was declared earlier, so the record must not
    // still point at it when its own destructor runs.
    r.sqlSettings.groupByCacheSize = nullptr;
}

TEST(SqlOptions, Copies) {
    Records r;
    ASSERT_EQ(sOKAY, r.applyConfigText(kStart));
    ASSERT_EQ(sOKAY, r.applySettingText(kStart));
    KIV_SQL_OPTIONS copy{};
    b_optionCopySQLConfig(&copy, &r.sql);
    EXPECT_EQ(cfgtest::dump(r.sql), cfgtest::dump(copy));
    KIV_SQL_SETTINGS settings{};
    ASSERT_EQ(sOKAY, b_optionCopySQLSettings(&settings, &r.sqlSettings, r.tag));
    EXPECT_EQ(cfgtest::dump(r.sqlSettings), cfgtest::dump(settings));
    // Equal contents are not enough. The copy must have strings of its own, so that changing or
    // releasing one record leaves the other intact.
    EXPECT_NE(r.sqlSettings.wildAll, settings.wildAll);
    // Copying an empty record over the filled one checks that null source fields clear the
    // destination. A copy that skipped them would leave the kStart texts behind.
    KIV_SQL_SETTINGS empty{};
    ASSERT_EQ(sOKAY, b_optionCopySQLSettings(&settings, &empty, r.tag));
    EXPECT_EQ(cfgtest::dump(empty), cfgtest::dump(settings));
}

} // namespace sql_options_test
} // namespace

// Allocation failures in the typed configurations and the option rendering:
// every failure gives eNOMEMORY and leaks nothing; applying one key leaves
// its record as it was; copies leave their destination untouched; applying
// a whole option string, initialising from settings and rendering lists may
// stop half-way but end in the same state when called again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "fault_loop.h"
#include "kivtest.h"

namespace {
namespace config_fault_test {

using cfgtest::Records;
using kivtest::FaultCase;
using kivtest::FaultSubject;

// Records in a state away from the defaults, with texts to be replaced.
const char kStartConfig[] =
    "locale=de;dbuserid=bob;error_format='%E';docroot=/old;name=old;logfile=/old.log;cache_size=500";
// Applied on top of kStartConfig when a test works on settings. Where a test later gives a key
// another value, the change shows in the dump: locale goes from de to fr, cache_size from 500 to
// 30k, timeout from 7 to inf.
const char kStartSettings[] = "locale=de;dbuserid=bob;error_format='%E';cache_size=500;drop=no;timeout=7;wildall=*";

// A fixture for one attempt: records, the parsed option string, and where
// the operation writes.
struct Fixture {
    Records r;
    // Kept with the records because the operation may run again on the same fixture and reads the
    // parsed options through a raw pointer each time.
    cfgtest::Kv kv;
    // Output buffer of the rendering test, which sizes it to 4096 bytes; the other tests leave it
    // empty.
    std::string text;
};

// Brings the records to the start state and parses `options` without applying them, since applying
// is the operation under test. An empty `options` serves tests that need only the start state. The
// checks are EXPECT because a gtest ASSERT returns without a value and does not compile in a
// function that returns one.
std::shared_ptr<Fixture> prepare(const std::string &options, bool settingsStart) {
    auto f = std::make_shared<Fixture>();
    EXPECT_EQ(sOKAY, f->r.applyConfigText(kStartConfig));
    // The configurations are filled in either case, so a settings fixture has both kinds of record
    // away from their defaults.
    if (settingsStart) {
        EXPECT_EQ(sOKAY, f->r.applySettingText(kStartSettings));
    }
    f->kv = cfgtest::parse(options);
    return f;
}

// `toSettings` picks the target and the dump together, so the state that is compared is the one
// the operation writes. The lambdas hold `f` by value and it is also handed over as the last
// member, which keeps the records alive behind the raw tag pointer.
FaultSubject applySubject(const std::shared_ptr<Fixture> &f, bool toSettings) {
    return FaultSubject{[f, toSettings] { return f->r.apply(f->kv.get(), toSettings); },
                        [f, toSettings] { return toSettings ? f->r.settings() : f->r.configs(); },
                        {f->r.tag.get()},
                        f};
}

// The directory is made on the first call and lives until the program ends, so every option string
// that names it in one run has the same path. Both callers build their strings before any fault
// loop starts.
std::string procsDir() {
    static kivtest::TempDir dir;
    return dir.path();
}

// Each case applies a single key and leaves retryRecovers at its default, unlike the test of whole
// strings: no earlier key can remain applied after a failure.
TEST(ConfigFaults, OneKeyLeavesItsRecordAsItWas) {
    // One key per entry, since a string with two could stop between them. The final `locale=`
    // replaces the text de with an empty value.
    const std::vector<std::string> configKeys = {"locale=fr",
                                                 "dbuserid='ann smith'",
                                                 "error_format='%A %E'",
                                                 "procs_dir='" + procsDir() + "'",
                                                 "item_format=expanded",
                                                 "obj_compress_method=zero",
                                                 "docroot=/new",
                                                 "name='server two'",
                                                 "tfstype=hybrid",
                                                 "storage=ondisk",
                                                 "durability=unsafe",
                                                 "dateformat=mm/dd/yyyy",
                                                 "timeformat=HH:MM",
                                                 "sortcostfactor=0.5",
                                                 "wildall='%'",
                                                 "snapshotmode=auto",
                                                 "roundingmode=up",
                                                 "locale="};
    // The entries cover different forms of value: sizes with a suffix (30k, 20g), negative numbers
    // (-60, -2), the word inf, and yes or no.
    const std::vector<std::string> settingKeys = {"locale=fr",
                                                  "error_format='%A %E'",
                                                  "procs_dir='" + procsDir() + "'",
                                                  "cache_size=30k",
                                                  "time_zone=-60",
                                                  "txtest=yes",
                                                  "item_format=expanded",
                                                  "db_size=20g",
                                                  "drop=yes",
                                                  "timeout=inf",
                                                  "storage=inmemory_load",
                                                  "durability=Unsafe",
                                                  "pack_file_size=2g",
                                                  "dateformat=dd.mm.yyyy",
                                                  "sortcostfactor=0.5",
                                                  "wildone=?",
                                                  "reservebytes=1k",
                                                  "debugmode=-2",
                                                  "optimizeparameters=no",
                                                  "locale="};
    for (bool toSettings : {false, true}) {
        // Both operands are lvalues of the same type, so the conditional yields a reference to one
        // of the vectors and not a temporary copy.
        for (const std::string &options : toSettings ? settingKeys : configKeys) {
            SCOPED_TRACE(options);
            FaultCase c;
            c.name = (toSettings ? "setting " : "configuration ") + options;
            // The lambda keeps its own copy of the string and builds a new fixture at each call,
            // so nothing applied to one fixture carries over to the next.
            c.make = [options, toSettings](PSP_UNWIND_TARGET *) {
                return applySubject(prepare(options, toSettings), toSettings);
            };
            kivtest::runFaultLoop(c);
        }
    }
}

TEST(ConfigFaults, WholeOptionStringEndsTheSameWhenRetried) {
    // The order of the keys matters to the settings case below, which cuts this string at
    // `;docroot`: a key placed before that point goes to both cases, one placed after it only to
    // the configurations.
    const std::string options =
        "locale=fr;dbuserid=ann;error_format='%A %E';procs_dir='" + procsDir() +
        "';item_format=expanded;cache_size=30k;docroot=/new;name=two;logfile=/new.log;stdout_file=/out;"
        "tfstype=remote;tcp=no;storage=ondisk;durability=consistent;db_size=20g;timeout=-1;"
        "dateformat=dd.mm.yyyy;timeformat=hh:mm;wildall='*';wildone='?';sortcostfactor=0.5;"
        "defaulttransaction=read;transactionisolevel=read_committed;roundingmode=down";
    FaultCase c;
    c.name = "configurations from a whole option string";
    c.retryRecovers = true; // the keys before the failing one are applied
    c.make = [options](PSP_UNWIND_TARGET *) { return applySubject(prepare(options, false), false); };
    kivtest::runFaultLoop(c);

    FaultCase s;
    s.name = "settings from a whole option string";
    s.retryRecovers = true;
    // Keeps the keys from locale to cache_size=30k and appends a list for settings, with
    // timeout=inf in place of -1. If `;docroot` were no longer in the string, find would give npos
    // and substr would return all of it, so docroot, tcp and the rest would be applied to the
    // settings as well.
    const std::string settingsOptions = options.substr(0, options.find(";docroot")) +
                                        ";storage=ondisk;durability=consistent;db_size=20g;timeout=inf;"
                                        "dateformat=dd.mm.yyyy;wildall='*';sortcostfactor=0.5;roundingmode=down";
    s.make = [settingsOptions](PSP_UNWIND_TARGET *) { return applySubject(prepare(settingsOptions, true), true); };
    kivtest::runFaultLoop(s);
}

// retryRecovers stays at its default, because a copy that fails must not leave a partly filled
// destination.
TEST(ConfigFaults, CopiesLeaveTheDestinationUntouched) {
    FaultCase db;
    db.name = "b_optionCopyDbHandleConfig";
    db.make = [](PSP_UNWIND_TARGET *) {
        auto f = prepare("", false);
        // make_shared without arguments value-initialises the record, so a plain struct starts
        // zeroed and the dump has defined contents to read even if the copy fails at its first
        // allocation.
        auto dest = std::make_shared<KIV_DB_CONFIGURATION>();
        // The dump holds only the destination, yet the copy is given the fixture's tag. The pair
        // in the last member keeps both alive together.
        return FaultSubject{
            [f, dest] { return b_optionCopyDbHandleConfig(dest.get(), &f->r.db, f->r.tag); },
            [dest] { return cfgtest::dump(*dest); },
            {f->r.tag.get()},
            std::make_shared<std::pair<std::shared_ptr<Fixture>, std::shared_ptr<KIV_DB_CONFIGURATION>>>(f, dest)};
    };
    kivtest::runFaultLoop(db);

    FaultCase tfs;
    tfs.name = "b_optionCopyTFSConfig";
    tfs.make = [](PSP_UNWIND_TARGET *) {
        auto f = prepare("", false);
        // kStartConfig has no stdout_file, so this gives the copy one more text to duplicate.
        EXPECT_EQ(sOKAY, f->r.applyConfigText("stdout_file=/o"));
        auto dest = std::make_shared<KIV_TFS_CONFIGURATION>();
        return FaultSubject{
            [f, dest] { return b_optionCopyTFSConfig(dest.get(), &f->r.tfs, f->r.tag); },
            [dest] { return cfgtest::dump(*dest); },
            {f->r.tag.get()},
            std::make_shared<std::pair<std::shared_ptr<Fixture>, std::shared_ptr<KIV_TFS_CONFIGURATION>>>(f, dest)};
    };
    kivtest::runFaultLoop(tfs);
}

TEST(ConfigFaults, InitialisationAndSettingsCopiesEndTheSameWhenRetried) {
    FaultCase init;
    init.name = "b_optionInitializeDbHandle";
    init.retryRecovers = true; // a failure leaves the defaults
    init.make = [](PSP_UNWIND_TARGET *) {
        // The source is the settings record filled from kStartSettings while the destination is a
        // configuration, so this call crosses from one kind of record to the other.
        auto f = prepare("", true);
        auto dest = std::make_shared<KIV_DB_CONFIGURATION>();
        return FaultSubject{
            [f, dest] { return b_optionInitializeDbHandle(dest.get(), &f->r.dbSettings, f->r.tag); },
            [dest] { return cfgtest::dump(*dest); },
            {f->r.tag.get()},
            std::make_shared<std::pair<std::shared_ptr<Fixture>, std::shared_ptr<KIV_DB_CONFIGURATION>>>(f, dest)};
    };
    kivtest::runFaultLoop(init);

    // The copies of whole settings records free what the destination held
    // and may stop part-way.
    FaultCase copies;
    copies.name = "settings copies";
    copies.retryRecovers = true;
    copies.make = [](PSP_UNWIND_TARGET *) {
        auto f = prepare("", true);
        // Adds db_size, storage and autocommit, which kStartSettings leaves out, so the three
        // copies have more than the start values to carry over.
        EXPECT_EQ(sOKAY, f->r.applySettingText("db_size=1g;storage=ondisk;autocommit=yes"));
        struct Dest {
            // Declared first and so destroyed last: the three records go before this reference to
            // the fixture is dropped.
            std::shared_ptr<Fixture> f;
            // The braces are needed here and on the next two members: the copies free what the
            // destination holds, so an uninitialised pointer would be freed on the first call.
            KIV_DB_SETTINGS db{};
            KIV_DB_TFS_SETTINGS dbTfs{};
            KIV_SQL_SETTINGS sql{};
        };
        auto d = std::make_shared<Dest>();
        d->f = f;
        return FaultSubject{[d] {
                                Records &r = d->f->r;
                                // A failure returns at once, so the second or third copy can fail
                                // with the earlier ones complete. Calling again runs all three
                                // from the top, and a destination that is already filled is freed
                                // and copied anew.
                                KIV_TRY(b_optionCopyDbHandleSettings(&d->db, &r.dbSettings, r.tag));
                                KIV_TRY(b_optionClearAndCopyDbTFSSettings(&d->dbTfs, &r.dbTfsSettings, r.tag));
                                return b_optionCopySQLSettings(&d->sql, &r.sqlSettings, r.tag);
                            },
                            [d] { return cfgtest::dump(d->db) + cfgtest::dump(d->dbTfs) + cfgtest::dump(d->sql); },
                            {f->r.tag.get()},
                            d};
    };
    kivtest::runFaultLoop(copies);
}

TEST(ConfigFaults, RenderingLeavesNothingBehind) {
    struct Call {
        const char *name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. Whatever they need has to come in through the fixture and the buffer.
        KIV_RETCODE (*run)(Fixture &f, char *buf, size_t size);
    };
    const Call calls[] = {
        {"every configuration value",
         [](Fixture &f, char *buf, size_t size) {
             // A null list of names together with class 0 asks for every value; the entries below
             // narrow this by a list separated by semicolons, by a class, or by both.
             return b_optionGetConfigurationValuesIntoString(nullptr, 0, f.r.handle(), &f.r.sql, &f.r.db, &f.r.dbTfs,
                                                             buf, size, nullptr);
         }},
        {"every setting",
         [](Fixture &f, char *buf, size_t size) {
             return b_optionGetSettingsIntoString(nullptr, 0, f.r.handle(), &f.r.sqlSettings, &f.r.dbSettings,
                                                  &f.r.dbTfsSettings, buf, size, nullptr);
         }},
        {"named settings",
         [](Fixture &f, char *buf, size_t size) {
             return b_optionGetSettingsIntoString("locale;wildall;timeout;cache_size", 0, f.r.handle(),
                                                  &f.r.sqlSettings, &f.r.dbSettings, &f.r.dbTfsSettings, buf, size,
                                                  nullptr);
         }},
        {"named configuration values of a class",
         [](Fixture &f, char *buf, size_t size) {
             return b_optionGetConfigurationValuesIntoString("dateformat;sortcostfactor;wildone", KIV_OPT_CLASS_SQL,
                                                             f.r.handle(), &f.r.sql, &f.r.db, &f.r.dbTfs, buf, size,
                                                             nullptr);
         }},
        {"one setting",
         [](Fixture &f, char *buf, size_t size) {
             return b_optionGetSettingIntoString("error_format", f.r.handle(), &f.r.sqlSettings, &f.r.dbSettings,
                                                 &f.r.dbTfsSettings, buf, size, nullptr);
         }},
    };
    for (const Call &call : calls) {
        FaultCase c;
        c.name = std::string("rendering ") + call.name;
        c.retryRecovers = true; // the items before the failure are in the buffer
        c.make = [call](PSP_UNWIND_TARGET *) {
            // Passing true fills the settings as well as the configurations, so one fixture suits
            // every entry of `calls`.
            auto f = prepare("", true);
            // Replaces the 7 from kStartSettings, so the renderings that include timeout meet inf
            // and not just plain numbers.
            EXPECT_EQ(sOKAY, f->r.applySettingText("timeout=inf"));
            // Filled with zeros, so the dump reads an empty string until something has been
            // rendered. The length is not changed afterwards, and each run gets the full 4096
            // bytes.
            f->text.assign(4096, '\0');
            // The state is the text up to the first NUL; bytes left behind the terminator by an
            // earlier, longer run are not compared.
            return FaultSubject{[f, call] { return call.run(*f, f->text.data(), f->text.size()); },
                                [f] { return std::string(f->text.c_str()); },
                                {f->r.tag.get()},
                                f};
        };
        kivtest::runFaultLoop(c);
    }
}

} // namespace config_fault_test
} // namespace

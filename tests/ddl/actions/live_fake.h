// live_fake.h - a recording stand-in for the core engine's live-DDL
// callbacks: every slot of DDL_DYNAMIC_FCNS and DDL_VALIDATE_FCNS writes
// one line ("slot name") to a shared log and returns the code the test set
// for that slot (0 by default). Tests open their session with &fake.dyn and
// &fake.val and read fake.calls afterwards. Header-only; one fake at a time
// (the callbacks reach it through a static pointer, since the slots carry
// no context of their own).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ddl/ddl_structs.h"
#include "base/schema/schema.h"

namespace kivtest {

class LiveFake {
  public:
    LiveFake() {
        current() = this;
        dyn.createTable = [](KIV_DB, SCH_TBL_INFO t) { return hit("createTable", t->name); };
        dyn.dropTable = [](KIV_DB, SCH_TBL_INFO t) { return hit("dropTable", t->name); };
        dyn.createKey = [](KIV_DB, KIV_KEY_ID, KIV_DRAWER d) { return hit("createKey", std::to_string(d)); };
        dyn.createRef = [](KIV_DB, SCH_REF_INFO r) { return hit("createRef", r->name); };
        dyn.dropCol = [](KIV_DB, SCH_COL_INFO c) { return hit("dropCol", c->name); };
        dyn.dropKey = [](KIV_DB, SCH_KEY_INFO k) { return hit("dropKey", k->name); };
        dyn.dropRef = [](KIV_DB, SCH_REF_INFO r) { return hit("dropRef", r->name); };
        dyn.dropTrig = [](KIV_DB, SCH_TBL_INFO t) { return hit("dropTrig", t->name); };
        dyn.checkRows = [](KIV_DB, SCH_TBL_INFO t) { return hit("checkRows", t->name); };
        dyn.checkColRows = [](KIV_DB, SCH_TBL_INFO t, const DDL_LIST *) { return hit("checkColRows", t->name); };
        dyn.checkRefRows = [](KIV_DB, SCH_REF_INFO r) { return hit("checkRefRows", r->name); };
        dyn.convertCache = [](KIV_DB, SCH_TBL_INFO t) { return hit("convertCache", t->name); };
        val.checkForNulls = [](KIV_DB, SCH_COL_INFO c, KIV_BOOL_T *flag) {
            *flag = current()->hasNull;
            return hit("checkForNulls", c->name);
        };
    }
    ~LiveFake() { current() = nullptr; }
    LiveFake(const LiveFake &) = delete;
    LiveFake &operator=(const LiveFake &) = delete;

    // The slot named slot answers code from now on.
    void fail(const std::string &slot, KIV_RETCODE code) { results[slot] = code; }

    DDL_DYNAMIC_FCNS dyn{};
    DDL_VALIDATE_FCNS val{};
    std::vector<std::string> calls; // "slot name", in call order
    std::map<std::string, KIV_RETCODE> results;
    KIV_BOOL_T hasNull = KIV_FALSE; // what checkForNulls reports

  private:
    static LiveFake *&current() {
        static LiveFake *fake = nullptr;
        return fake;
    }
    static KIV_RETCODE hit(const char *slot, const std::string &name) {
        LiveFake *f = current();
        f->calls.push_back(std::string(slot) + " " + name);
        const auto it = f->results.find(slot);
        return it != f->results.end() ? it->second : sOKAY;
    }
    static KIV_RETCODE hit(const char *slot, const char *name) {
        return hit(slot, std::string(name != nullptr ? name : "(null)"));
    }
};

} // namespace kivtest

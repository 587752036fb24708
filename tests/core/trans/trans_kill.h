// trans_kill.h - what the transaction kill test and its committing process
// (trans_peer.cpp) agree on: the schema, where transaction n puts its rows,
// how a row carries its transaction's number, and how either side opens the
// database through the core.
//
// Transaction n inserts rows in table "a" (slots 3n-2 to 3n) and table "b"
// (slot n) and sets the one row of table "c" (slot 1) to n: three drawers
// and their item zeros change together. Every row carries n in the last
// eight bytes of its buffer; the database stores items expanded, which
// keeps every byte. So after any crash the database holds transactions 1 to
// K whole, K being what c holds, and nothing of a later one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core_handle.h"
#include "core/item/item.h"

namespace transkill {

inline const char *const kCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":1,
    "encryption":"none",
    "maxdrawers":8,
    "nodrawers":8,
    "nextdrawer":8,
    "maxtabs":4,
    "notabs":4,
    "nexttab":4,
    "drawers":[
      {"dwrid":5,"tabid":"1(a)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"2(b)","srcid":2,"type":"table"},
      {"dwrid":7,"tabid":"3(c)","srcid":3,"type":"table"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"a","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[{"colid":0,"name":"n","type":{"data_type":"int64"}},{"colid":1,"name":"v","type":{"data_type":"char","length":96}}]},
      {"tabid":2,"dwrid":6,"name":"b","type":"standard","nocols":2,"nextcol":2,"maxcols":2,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[{"colid":0,"name":"n","type":{"data_type":"int64"}},{"colid":1,"name":"v","type":{"data_type":"char","length":300}}]},
      {"tabid":3,"dwrid":7,"name":"c","type":"standard","nocols":1,"nextcol":1,"maxcols":1,"nokeys":0,"nextkey":0,"maxkeys":0,
        "columns":[{"colid":0,"name":"n","type":{"data_type":"int64"}}]}
    ]
  }
}
)JSON";

constexpr uint64_t kRowsOfA = 3;
constexpr KIV_SLOT kCounterSlot = 1;

inline KIV_SLOT slotOfA(uint64_t n, uint64_t k) { return kRowsOfA * (n - 1) + 1 + k; }
inline KIV_SLOT slotOfB(uint64_t n) { return n; }

inline void stamp(KIV_ROW *row, uint64_t n) {
    std::memcpy(static_cast<uint8_t *>(row->row_data) + row->data_len - sizeof n, &n, sizeof n);
}
inline uint64_t stampOf(const KIV_ROW *row) {
    uint64_t n = 0;
    if (row->row_data != nullptr && row->data_len >= sizeof n)
        std::memcpy(&n, static_cast<const uint8_t *>(row->row_data) + row->data_len - sizeof n, sizeof n);
    return n;
}

// The database "kill" under root's server, one member, the item floor's
// own cache callbacks (a commit really writes), on disk with the
// durability named (DURABLE or CONSISTENT), in the mode given; the ID index
// is flushed every few commits.
inline kivtest::CoreHandleSpec spec(const std::string &durability, KIV_OPEN_MODE mode) {
    kivtest::CoreHandleSpec s;
    s.members = {"kill"};
    s.catalogs = {kCatalog};
    s.callbacks = kivtest::coreCacheCallbacks();
    s.mode = mode;
    s.dbOptions = "storage=ONDISK;idindex_flush_threshold=40;durability=" + durability;
    return s;
}

// The three tables of a handle's schema.
struct Tables {
    SCH_TBL_INFO_C a = nullptr, b = nullptr, c = nullptr;
    explicit Tables(SCH_INFO_C sch)
        : a(sch_find_table_by_name(sch, "a", nullptr)), b(sch_find_table_by_name(sch, "b", nullptr)),
          c(sch_find_table_by_name(sch, "c", nullptr)) {}
    bool ok() const { return a != nullptr && b != nullptr && c != nullptr; }
};

} // namespace transkill

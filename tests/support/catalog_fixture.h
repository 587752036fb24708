// catalog_fixture.h - a JSON catalog document written by hand in the catalog
// generator's exact layout, for the tests of the catalog loader, and a text
// dump of a whole schema model, so that two loads can be compared field by
// field. Header-only, like schema_fixture.h.
//
// The document: domain 0 "money" (decimal 10,2 with a default); table 1
// "owner" (a check constraint, a NOT NULL key column with a key of its own, a
// text default with quotes, a blob with its drawer, an INT16 array) with an
// inline primary B-tree key; table 2 "member" (a column with a domain, a
// dropped column, a wide text column with a NULL default) with a named
// primary hash key, an AVL key, and a reference to owner sorted by the domain
// column. Drawers 5 to 10 belong to these tables' rows, keys, blob and
// reference.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/schema/schema.h"

namespace kivtest {

// Supplies a catalog text to load and turns a loaded schema into plain text, so that comparing two
// loads is a string comparison. schemaText writes the header, then drawers, domains and tables;
// each table in turn writes its columns, keys and references. Links between records are written as
// indexes and not as addresses, so loads at different places in memory can give equal text.
// editCatalog derives variants of a document by one exact replacement. The literal is raw, so
// backslashes and doubled quotes reach the loader just as they stand here.
inline const char *const kReferenceCatalog = R"JSON({
  "database":{
    "catver":1,
    "dbver":7,
    "encryption":"none",
    "maxdrawers":11,
    "nodrawers":11,
    "nextdrawer":11,
    "nodoms":1,
    "maxdoms":1,
    "maxtabs":3,
    "notabs":3,
    "nexttab":3,
    "drawers":[
      {"dwrid":5,"tabid":"1(owner)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(owner)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"1(owner)","srcid":2,"type":"blob"},
      {"dwrid":8,"tabid":"2(member)","srcid":2,"type":"table"},
      {"dwrid":9,"tabid":"2(member)","srcid":0,"type":"hash"},
      {"dwrid":10,"tabid":"2(member)","srcid":0,"type":"ref"}
    ],
    "domains":[
      {"domid":0,"name":"money","type":{"data_type":"decimal","length":10,"scale":2},"width":12,"format":"%.2f","defValue":"0.00"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"owner","checkStr":"label <> ""x""","checkName":"ck_label","type":"standard","nocols":4,"nextcol":4,"maxcols":4,"nokeys":1,"nextkey":1,"maxkeys":1,
        "columns":[
          {"colid":0,"name":"id","type":{"data_type":"int32"},"keyid":0,"usage":1,"not_null":"nn_id"},
          {"colid":1,"name":"label","type":{"data_type":"varchar","length":20},"defValue":"it\'s \"q\""},
          {"colid":2,"name":"photo","type":{"data_type":"blob"},"dwrid":7},
          {"colid":3,"name":"scores","type":{"data_type":"int16","noelts":3}}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"type":"primary","method":"btree","restrict":true,"refcount":1,"nocols":1,"cols":[{"colid":"0(id)","order":"asc"}]}
        ]
      },
      {"tabid":2,"dwrid":8,"name":"member","type":"standard","nocols":4,"nextcol":5,"maxcols":5,"nokeys":2,"nextkey":2,"maxkeys":2,"norefs":1,"maxrefs":1,
        "columns":[
          {"colid":0,"name":"mid","type":{"data_type":"int64"},"usage":1,"not_null":"nn_mid"},
          {"colid":1,"name":"oid","type":{"data_type":"int32"},"refid":0,"r_tabid":"1(owner)","r_colid":"0(id)","usage":3},
          {"colid":2,"name":"amount","domid":"0(money)","usage":4},
          {"colid":3,"type":{"data_type":"int8"}},
          {"colid":4,"name":"note","type":{"data_type":"wvarchar","length":10},"defNull":true}
        ],
        "keys":[
          {"keyid":0,"dwrid":9,"name":"member_pk","type":"primary","method":"hash","nocols":1,"cols":[{"colid":"0(mid)","order":"asc"}]},
          {"keyid":1,"dwrid":-1,"name":"by_owner","type":"nonunique","method":"avl","nocols":1,"cols":[{"colid":"1(oid)","order":"desc"}]}
        ],
        "refs":[
          {"refid":0,"dwrid":10,"name":"member_oid","otabid":"1(owner)","pkeyid":"0(id)","on_upd":"cascade","on_del":"restrict","nocols":1,"nosortcols":1,"cols":["1(oid)"],"sortcols":[{"colid":"2(amount)","order":"desc"}]}
        ]
      }
    ]
  }
}
)JSON";

namespace catalogdump {

// std::to_string promotes small integers, so an 8-bit field prints as a number such as 7 and not
// as a character.
template <class T>
std::string n(T v) {
    return std::to_string(v);
}
// The quotes keep a missing text apart from an empty one: NULL gives null, "" gives '' and the
// text null gives 'null'.
inline std::string s(const char *t) { return t != nullptr ? "'" + std::string(t) + "'" : "null"; }
// Writes only the index of the record pointed to. Following the pointer further could run in
// circles, as tables, columns, keys and references link to each other. A missing link is "-",
// which no index can be.
inline std::string tbl(SCH_TBL_INFO_C t) { return t != nullptr ? n(t->ndx) : "-"; }
inline std::string col(SCH_COL_INFO_C c) { return c != nullptr ? n(c->ndx) : "-"; }
inline std::string key(SCH_KEY_INFO_C k) { return k != nullptr ? n(k->ndx) : "-"; }
// The table's index goes in front because a reference's index alone does not name its table:
// reference 0 of table 2 prints as 2.0. A reference that is not NULL must have its table set.
inline std::string ref(SCH_REF_INFO_C r) { return r != nullptr ? n(r->table->ndx) + "." + n(r->ndx) : "-"; }
inline std::string drawer(SCH_DRAWER_INFO_C d) { return d != nullptr ? n(d->ndx) : "-"; }

// Shared by columns and domains, so both print a type in the same form. type_info is reduced to
// present or absent, since its address says nothing that can be compared.
inline std::string type(SCH_TYPE_INFO_C t) {
    return "type " + n(t->type) + " elems " + n(t->elems) + " len " + n(t->byte_len) + " x " + n(t->x.bin.len) +
           " check " + s(t->check_str) + " " + s(t->check_name) + " ops " + (t->type_info != nullptr ? "y" : "n");
}

// The payload itself is not printed. Callers put defstr right after this, and that text is what
// tells apart two defaults of equal status, type and length.
inline std::string value(const KIV_VALUE &v) { return "def " + n(v.status) + "/" + n(v.type) + "/" + n(v.len); }

// Writes one line per column, with a label before nearly every field so that a differing line
// shows which field changed. The three lists at the end have varying lengths and are each
// introduced by their own word.
inline std::string column(SCH_COL_INFO_C c) {
    std::string out = "  col " + n(c->ndx) + " " + s(c->name) + " nn " + n(c->not_null) + " " + s(c->not_null_cname) +
                      " " + type(&c->type) + " dom " + (c->domain != nullptr ? n(c->domain->ndx) : "-") + " " +
                      value(c->def) + " " + s(c->defstr) + " w " + n(c->width) + " " + s(c->format) + " keyid " +
                      n(c->keyid) + " key " + key(c->key) + " usage " + n(c->usage) + " drawer " + drawer(c->drawer) +
                      " ref " + ref(c->ref) + " reftab " + tbl(c->reftab) + " refcol " + col(c->refcol) + " ptr " +
                      n(c->ptr) + " hv " + n(c->has_value_off) + " keys";
    // The lists keep their stored order, so the same keys attached in another order count as a
    // difference.
    for (uint16_t i = 0; i < c->num_keys; ++i) out += " " + key(c->keys[i]);
    out += " refs";
    for (uint16_t i = 0; i < c->num_refs; ++i) out += " " + ref(c->refs[i]);
    out += " sortrefs";
    for (uint16_t i = 0; i < c->num_sortrefs; ++i) out += " " + ref(c->sortrefs[i]);
    return out + "\n";
}

inline std::string keyText(SCH_KEY_INFO_C k) {
    std::string out = "  key " + n(k->ndx) + " " + s(k->name) + " type " + n(k->type) + " method " + n(k->method) +
                      " restr " + n(k->restr) + " drawer " + drawer(k->drawer) + " refcount " + n(k->refcount) +
                      " len " + n(k->byte_len) + " hv " + n(k->has_value_off) + " inline " + n(k->inline_key) +
                      " avl " + n(k->avl_ndx) + " bucket " + n(k->bufferInfo.buffer_len) + " elems";
    // Each element reads column/direction@offset+has-value offset: column 1, direction 1, ptr 8
    // and has_value_off 12 give 1/1@8+12.
    for (uint16_t i = 0; i < k->num_elems; ++i)
        out += " " + col(k->elems[i].col) + "/" + std::to_string(k->elems[i].dir) + "@" + n(k->elems[i].ptr) + "+" +
               n(k->elems[i].has_value_off);
    return out + "\n";
}

inline std::string refText(SCH_REF_INFO_C r) {
    std::string out = "  ref " + n(r->ndx) + " " + s(r->name) + " owner " + tbl(r->reftab) + "#" + n(r->owner_ndx) +
                      " key " + key(r->refkey) + " drawer " + drawer(r->drawer) + " upd " + n(r->on_update) + " del " +
                      n(r->on_delete) + " write " + n(r->requires_write) + " sortlen " + n(r->sort_byte_len) + " cols";
    // Pairs each referencing column with the column id it is matched to, so 1=0 means column 1
    // against column id 0. ref_col_vals must hold an entry for each of the num_cols columns.
    for (uint16_t i = 0; i < r->num_cols; ++i) out += " " + col(r->cols[i]) + "=" + n(r->ref_col_vals[i].columnId);
    out += " sort";
    // Same form as the elements of a key, with the sort order in the place of the direction.
    for (uint16_t i = 0; i < r->num_sort_cols; ++i)
        out += " " + col(r->sort_cols[i].col) + "/" + std::to_string(r->sort_cols[i].order) + "@" +
               n(r->sort_cols[i].ptr) + "+" + n(r->sort_cols[i].has_value_off);
    return out + "\n";
}

// Writes the table's own line first, then a line for each column, key and reference slot, then the
// lists. Counters are grouped as in use/next/limit and can differ once something was dropped: the
// document's table 2 has 4 columns in use, 5 as the next index and 5 as the limit, which reads
// 4/5/5. References show no limit.
inline std::string table(SCH_TBL_INFO_C t) {
    const KIV_ROW_BUFFER_INFO &b = t->bufferInfo;
    std::string out = "table " + n(t->ndx) + " " + s(t->name) + " check " + s(t->check_str) + " " + s(t->check_name) +
                      " type " + n(t->type) + " maxrows " + n(t->max_rows) + " drawer " + drawer(t->drawer) + " cols " +
                      n(t->num_cols) + "/" + n(t->next_col) + "/" + n(t->max_col) + " keys " + n(t->num_keys) + "/" +
                      n(t->next_key) + "/" + n(t->max_keys) + " pkey " + key(t->pkey) + " refs " + n(t->num_refs) +
                      "/" + n(t->next_ref) + " avls " + n(t->num_avls) + "/" + n(t->next_avl) + "/" + n(t->max_avls) +
                      " owners " + n(t->num_owns) + "/" + n(t->next_own) + "/" + n(t->max_owns) + " len " +
                      n(t->byte_len) + " hv " + n(t->has_value_off) + " offset " + n(t->offset) + " buffer " +
                      n(b.ref_offset) + "," + n(b.col_status_offset) + "," + n(b.col_data_offset) + "," +
                      n(b.row_buffer_size) + "\n";
    // Runs over the slots up to max_col and not over num_cols, because a dropped column leaves a
    // hole; stopping at num_cols would miss the columns behind it. The hole gets a line of its
    // own.
    for (KIV_COL_INDEX i = 0; i < t->max_col; ++i)
        out += t->cols[i] != nullptr ? column(t->cols[i]) : "  col " + n(i) + " empty\n";
    for (KIV_KEY_INDEX i = 0; i < t->max_keys; ++i)
        out += t->keys[i] != nullptr ? keyText(t->keys[i]) : "  key " + n(i) + " empty\n";
    // Ends at next_ref, the last counter that the table's line shows for references.
    for (KIV_REF_INDEX i = 0; i < t->next_ref; ++i)
        out += t->refs[i] != nullptr ? refText(t->refs[i]) : "  ref " + n(i) + " empty\n";
    out += "  avls";
    // Unused slots come out as "-", so each entry's place in the line still tells its slot.
    for (KIV_KEY_INDEX i = 0; i < t->max_avls; ++i) out += " " + key(t->avls[i]);
    out += "\n  owners";
    for (KIV_REF_INDEX i = 0; i < t->max_owns; ++i) out += " " + ref(t->owners[i]);
    out += "\n  drawers";
    for (uint32_t i = 0; i < t->num_drawers; ++i) out += " " + drawer(t->drawers[i]);
    out += "\n  active";
    // Without the array the line holds just the word "active". Otherwise it has num_cols entries,
    // one for each column in use, not one for each slot.
    if (t->active_ndx != nullptr)
        for (KIV_COL_INDEX i = 0; i < t->num_cols; ++i) out += " " + n(t->active_ndx[i]);
    return out + "\n";
}

} // namespace catalogdump

// Everything of the schema that a load sets, record by record.
inline std::string schemaText(SCH_INFO_C sch) {
    using namespace catalogdump;
    std::string out = "schema " + s(sch->name) + " locale " + s(sch->locale_text) + " " + n(sch->use_locale) +
                      " catver " + n(sch->catver) + " dbver " + n(sch->dbver) + " enc " + n(sch->encryption) +
                      " drawers " + n(sch->num_drawers) + "/" + n(sch->next_drawer) + "/" + n(sch->max_drawer) +
                      " domains " + n(sch->num_domains) + "/" + n(sch->next_domain) + " tables " + n(sch->num_tables) +
                      "/" + n(sch->next_table) + "/" + n(sch->max_table) + " refs " + n(sch->num_refs) + "\n";
    // Drawers below the first user drawer are left out of the text, so a difference in them does
    // not show here.
    for (KIV_DRAWER d = SCH_FIRST_USER_DRAWER; d < sch->max_drawer; ++d) {
        SCH_DRAWER_INFO_C di = sch->drawers[d];
        // An empty slot writes nothing, but stays visible as a gap because each line carries the
        // drawer's number.
        if (di == nullptr) continue;
        // Whether an object has claimed the drawer is written as y or n; the pointer's value would
        // differ from load to load.
        out += "drawer " + n(d) + " type " + n(di->type) + " src " + n(di->src_tblid) + "/" + n(di->src_id) +
               " compact " + n(di->compact) + " at " + n(di->tbl_ndx) + " claimed " +
               (di->obj.ptr != nullptr ? "y" : "n") + "\n";
    }
    // Bounded by next_domain, and empty slots are passed over as with the drawers.
    for (KIV_DOM_INDEX i = 0; i < sch->next_domain; ++i) {
        SCH_DOMAIN_INFO_C d = sch->domains[i];
        if (d == nullptr) continue;
        out += "domain " + n(i) + " " + s(d->name) + " " + type(&d->type) + " " + value(d->def) + " " + s(d->defstr) +
               " w " + n(d->width) + " " + s(d->format) + "\n";
    }
    // Starts at 1, so slot 0 is not written. Unlike drawers and domains, an empty table slot gets
    // a line.
    for (KIV_TBL_INDEX i = 1; i < sch->max_table; ++i)
        out += sch->tables[i] != nullptr ? table(sch->tables[i]) : "table " + n(i) + " empty\n";
    return out;
}

// The document with the one occurrence of `from` replaced by `to`; a test
// failure when `from` does not occur exactly once.
inline std::string editCatalog(std::string doc, const std::string &from, const std::string &to) {
    const size_t at = doc.find(from);
    // The second search starts one character after the first hit, not behind it, so overlapping
    // hits count too: "aa" in "aaa" is found at 0 and again at 1 and is refused. The npos test
    // must come first, as npos + 1 wraps to 0.
    if (at == std::string::npos || doc.find(from, at + 1) != std::string::npos) {
        ADD_FAILURE() << "the catalog does not hold exactly one " << from;
        // ADD_FAILURE does not end the test, so the caller goes on with the unedited document.
        return doc;
    }
    return doc.replace(at, from.size(), to);
}

} // namespace kivtest

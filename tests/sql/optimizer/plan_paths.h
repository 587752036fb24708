// plan_paths.h - the check that a query packet's plan is one the executor
// can run over the connection's schemas: each step reads a table entry of
// the query, each entry is read by exactly one step, the step's method is
// one a finished plan holds, its key or reference exists in the table's
// schema and belongs to it (or, through a reference, to the table it
// reaches), its dependency is an earlier step, and a lookup binds no more
// columns than its key has. Used by the plan tests and the query-text fuzz
// target; no test framework here.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include "sql/zsql_packets.h"
#include "sql/zsql_plan.h"
#include "sql/zsqlsys.h"

namespace kivplan {

template <class T>
T packetElement(const SELECT_STMT *r, uint32_t pos, size_t i) {
    T v;
    std::memcpy(&v, r->data + pos + sizeof(T) * i, sizeof v);
    return v;
}

// What is wrong with the plan of query packet r, or "" when nothing is.
// Nested subquery packets are checked too.
inline std::string planProblem(const SELECT_STMT *r, KIV_SQL hdbc) {
    const uint32_t notabs = r->notabs;
    if (notabs == 0) {
        const auto s = packetElement<XP_STEP>(r, r->xplanpos, 0);
        return s.access == xpNOTABLE ? "" : "a query without tables has a step of another method";
    }
    std::vector<bool> read(notabs, false);
    for (uint32_t i = 0; i < notabs; i++) {
        const auto s = packetElement<XP_STEP>(r, r->xplanpos, i);
        const std::string at = "step " + std::to_string(i) + ": ";
        if (s.tabdataNdx >= notabs) return at + "reads no table entry of the query";
        if (read[s.tabdataNdx]) return at + "reads a table entry an earlier step reads";
        read[s.tabdataNdx] = true;
        const auto tab = packetElement<TABLE_ACCESS>(r, r->tabpos, s.tabdataNdx);
        if (s.dbno != tab.dbno || s.tblNdx != tab.tblNdx) return at + "names another table than its entry";
        if (tab.stepno != static_cast<int16_t>(i)) return at + "its entry names another step";
        if (s.depstep < -1 || s.depstep >= static_cast<int16_t>(i)) return at + "depends on a step not before it";
        const bool rowCount = s.access == xpRECTOT && notabs == 1;
        if (!rowCount && (s.access < xpDBASCAN || s.access > xpKEYTHRU)) return at + "has no method a plan runs";
        if ((s.access == xpFINDOWN || s.access == xpNEXTMEM) && s.depstep < 0)
            return at + "follows a reference from no step";
        if (hdbc == nullptr || s.dbno >= hdbc->nodbs || hdbc->dbs[s.dbno].hDb == nullptr) continue;
        SCH_INFO_C sch = hdbc->dbs[s.dbno].hDb->sch;
        SCH_TBL_INFO_C tbl = sch_table(sch, s.tblNdx);
        if (tbl == nullptr) return at + "names a table its schema lacks";
        auto keyOf = [&](uint32_t keyId, uint16_t tblNdx) -> SCH_KEY_INFO_C {
            if ((keyId >> 17) != tblNdx) return nullptr;
            SCH_TBL_INFO_C kt = sch_table(sch, tblNdx);
            SCH_KEY_INFO_C k =
                kt != nullptr ? sch_get_key_by_index(kt, static_cast<uint16_t>(keyId & 0x7FFFu)) : nullptr;
            return k != nullptr && sch_key_constant(k) == keyId ? k : nullptr;
        };
        auto refOf = [&](uint32_t refId) -> SCH_REF_INFO_C {
            SCH_TBL_INFO_C rt = sch_table(sch, static_cast<uint16_t>(refId >> 17));
            SCH_REF_INFO_C ref =
                rt != nullptr ? sch_get_ref_by_index(rt, static_cast<uint16_t>(refId & 0x7FFFu)) : nullptr;
            return ref != nullptr && sch_ref_constant(ref) == refId ? ref : nullptr;
        };
        switch (s.access) {
            case xpKEYFIND:
            case xpKEYSCAN:
            case xpKEYLIST:
            case xpKEYLIKE: {
                SCH_KEY_INFO_C k = keyOf(s.data.keyinfo.keyId, s.tblNdx);
                if (k == nullptr) return at + "searches a key its table lacks";
                if (s.access == xpKEYFIND &&
                    (s.data.keyfind.numCols < 1 || s.data.keyfind.numCols > sch_key_num_elems(k)))
                    return at + "binds more columns than its key has";
                break;
            }
            case xpKEYTHRU:
            case xpDBATHRU: {
                const SET_INFO &set = s.access == xpKEYTHRU ? s.data.keyfind.set_info : s.data.dbafind.set_info;
                const uint16_t own = s.access == xpKEYTHRU ? s.data.keyfind.ownTblNdx : s.data.dbafind.ownTblNdx;
                SCH_REF_INFO_C ref = refOf(set.refId);
                if (ref == nullptr || sch_ref_tbl_ndx(ref) != s.tblNdx)
                    return at + "follows a reference its table lacks";
                if (sch_ref_owner_tbl_ndx(ref) != own) return at + "reaches another owner than its reference's";
                if (s.access == xpKEYTHRU && keyOf(s.data.keyinfo.keyId, own) == nullptr)
                    return at + "searches a key its owner lacks";
                break;
            }
            case xpFINDOWN:
            case xpNEXTMEM: {
                SCH_REF_INFO_C ref = refOf(s.data.set.refId);
                if (ref == nullptr) return at + "follows a reference no schema table has";
                const auto dep = packetElement<XP_STEP>(r, r->xplanpos, static_cast<size_t>(s.depstep));
                const uint16_t member = sch_ref_tbl_ndx(ref);
                const uint16_t owner = sch_ref_owner_tbl_ndx(ref);
                const bool toOwner = s.access == xpFINDOWN;
                if ((toOwner ? owner : member) != s.tblNdx || (toOwner ? member : owner) != dep.tblNdx)
                    return at + "follows a reference between other tables";
                break;
            }
            case xpDBAFIND:
                if (s.data.dbafind.ownTblNdx != s.tblNdx) return at + "finds a row id of another table";
                break;
            default:
                break;
        }
    }
    for (uint32_t k = 0; k < r->nosubqs; k++) {
        uint32_t off = 0;
        std::memcpy(&off, r->data + r->subqpos + sizeof off * k, sizeof off);
        const std::string sub = planProblem(reinterpret_cast<const SELECT_STMT *>(r->data + off), hdbc);
        if (!sub.empty()) return "subquery " + std::to_string(k) + ": " + sub;
    }
    return "";
}

} // namespace kivplan

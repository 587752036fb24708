// item_create.cpp - the creators of new items, one per kind: each builds
// its object aside and puts it in place only when everything it needs was
// allocated, so a failed creation leaves the cached object as it was.
#include <cstring>

#include "base/errors/errorapi.h"
#include "core/item/item.h"
#include "psp/kiv_assert.h"

namespace {

// Makes a new cached item of each kind from a ctx pointer whose type depends on the creator: key,
// reference, column or table information. A creator fills a zeroed local KIV_DB_OBJ, takes any
// block it allocates itself zeroed and under the database's memory tag, and ends with install,
// after which nothing can fail. Index, join and blob nodes go through createNode and node_new; the
// other kinds fill their own member of the union-like obj. The copy in install hands the block's
// pointer to the cached object.
PSP_MEMTAG dbTag(const DB_INSTANCE *dbi) { return dbi->head.db->head.mtag; }

// Puts a built object in place with the status a creation gives.
void install(KIV_DB_OBJ *obj, KIV_DB_OBJ &made, KIV_DB_OBJ_TYPE type, DIO_STATUS_EVENT event) {
    // The new status depends on the old one, so it must be read before the copy below overwrites
    // the whole object. That copy frees nothing the old object pointed to.
    const KIV_DB_OBJ_STATUS to = dio_status_after(obj->status, event);
    KIV_ASSERT(to == KIV_DB_OBJ_STATUS_INSERTED_DIRTY || to == KIV_DB_OBJ_STATUS_UPDATED_DIRTY);
    made.type = type;
    made.status = to;
    *obj = made;
}

KIV_RETCODE createNode(KIV_NODE_TYPE type, const void *ptr, uint32_t itemLen, KIV_SLOT slot, KIV_DB_OBJ *obj,
                       DB_INSTANCE *dbi) {
    // The length is narrowed to 16 bits for slotItemLen below; a larger value would be cut
    // silently.
    KIV_ASSERT(itemLen <= UINT16_MAX);
    KIV_DB_OBJ made{};
    // This must come before the field assignments, because node_new clears the whole node.
    KIV_TRY(node_new(&made.obj.node, size_t{KIV_NODE_MAX_ENTRIES} * itemLen, dbTag(dbi)));
    made.obj.node.type = type;
    made.obj.node.slot = slot;
    made.obj.node.slotItemLen = static_cast<uint16_t>(itemLen);
    made.obj.node.ptr = const_cast<void *>(ptr);
    install(obj, made, KIV_DB_NODE_OBJ, DIO_EV_CREATE);
    return sOKAY;
}

} // namespace

// Takes one zeroed block: the fixed slot data followed by extra bytes for the items. The node is
// cleared without freeing, so it must not own slot data on entry. On eNOMEMORY it keeps its tag
// and a null slotData.
KIV_RETCODE node_new(KIV_NODE *node, size_t extra, PSP_MEMTAG tag) {
    std::memset(node, 0, sizeof *node);
    node->tag = tag;
    node->slotData = static_cast<KIV_NODE_SLOT_DATA *>(
        PSP_GET_MEM(sizeof(KIV_NODE_SLOT_DATA) + extra, tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    return node->slotData != nullptr ? sOKAY : eNOMEMORY;
}

KIV_RETCODE dio_create_index_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    return createNode(KIV_INDEX_NODE, ki, sch_key_byte_len(ki), slot, db_obj, dbi);
}

KIV_RETCODE dio_create_join_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ri = static_cast<SCH_REF_INFO_C>(ctx);
    // Each entry takes 8 bytes more than the reference's sort length, so a sort length of 12 gives
    // items of 20 bytes.
    return createNode(KIV_JOIN_NODE, ri, sch_ref_sort_byte_len(ri) + 8, slot, db_obj, dbi);
}

KIV_RETCODE dio_create_blob_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    return createNode(KIV_BLOB_NODE, ctx, sizeof(KIV_BLOB_NODE_DATA), slot, db_obj, dbi);
}

// Accepts a key of exactly one element whose column holds 2, 4 or 6 values, giving 1, 2 or 3
// dimensions. On either error dims stays 0.
KIV_RETCODE dio_rtree_dims(SCH_KEY_INFO_C ki, uint16_t *dims) {
    KIV_ASSERT(ki != nullptr && dims != nullptr);
    *dims = 0;
    if (sch_key_num_elems(ki) != 1) return eDDL_BADRTREECOLS;
    SCH_ELEM_INFO_C elem = sch_key_elem_c(ki, 0);
    SCH_COL_INFO_C col = elem != nullptr ? sch_elem_col(elem) : nullptr;
    // A missing element or column counts as 0 values and so ends in eDDL_BADRTREELEN.
    const uint16_t elems = col != nullptr ? sch_col_num_elems(col) : 0;
    if (elems != 2 && elems != 4 && elems != 6) return eDDL_BADRTREELEN;
    *dims = static_cast<uint16_t>(elems / 2);
    return sOKAY;
}

KIV_RETCODE dio_create_rtree_node(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    KIV_ASSERT(ki != nullptr);
    KIV_DB_OBJ made{};
    KIV_RTREE_NODE &n = made.obj.rtree;
    // A key over a scalar column would give nodes of no dimension.
    KIV_TRY(dio_rtree_dims(ki, &n.dim));
    n.slot = slot;
    n.tag = dbTag(dbi);
    n.ki = ki;
    // Each entry has two boundaries per dimension, so dim must be known first: with dim 2, an
    // entry takes 4 boundaries.
    const size_t size =
        sizeof(KIV_RTREE_SLOT_DATA) + sizeof(KIV_RTREE_BOUNDARY) * 2u * n.dim * size_t{KIV_RTREE_MAX_ENTRIES};
    n.slotData = static_cast<KIV_RTREE_SLOT_DATA *>(PSP_GET_MEM(size, n.tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    if (n.slotData == nullptr) return eNOMEMORY;
    install(db_obj, made, KIV_DB_RTREE_OBJ, DIO_EV_CREATE);
    return sOKAY;
}

// An empty bucket of depth 0 (the caller sets the depth) over one block of
// the key's bucket layout, each entry reserving one row slot.
KIV_RETCODE dio_create_bucket(const void *ctx, KIV_SLOT, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ki = static_cast<SCH_KEY_INFO_C>(ctx);
    KIV_ASSERT(ki != nullptr);
    const KIV_BUCKET_BUFFER_INFO &bi = ki->bufferInfo;
    // The entries lie at the start of the block, and the loop below writes KIV_BUCKET_MAX_ENTRIES
    // of them, so this area must fit them exactly. The id area needs at least one KIV_SLOT per
    // entry to match maxIds of 1.
    KIV_ASSERT(bi.bucket_len == KIV_BUCKET_MAX_ENTRIES * sizeof(KIV_BUCKET_ENTRY));
    KIV_ASSERT(bi.id_len >= KIV_BUCKET_MAX_ENTRIES * sizeof(KIV_SLOT));
    KIV_DB_OBJ made{};
    KIV_BUCKET &b = made.obj.bucket;
    b.tag = dbTag(dbi);
    b.ki = ki;
    b.bucket_data_len = bi.bucket_len + bi.data_len + bi.id_len;
    b.bucket_data = PSP_GET_MEM(b.bucket_data_len, b.tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr);
    if (b.bucket_data == nullptr) return eNOMEMORY;
    auto *entries = static_cast<KIV_BUCKET_ENTRY *>(b.bucket_data);
    for (uint32_t i = 0; i < KIV_BUCKET_MAX_ENTRIES; ++i) entries[i].maxIds = 1;
    bucket_set_offsets(&b);
    install(db_obj, made, KIV_DB_BUCKET_OBJ, DIO_EV_CREATE);
    return sOKAY;
}

KIV_RETCODE dio_create_chunk(const void *ctx, KIV_SLOT, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    auto ci = static_cast<SCH_COL_INFO_C>(ctx);
    KIV_DB_OBJ made{};
    made.obj.chunk.tag = dbTag(dbi);
    const auto type = static_cast<uint32_t>(sch_col_data_type(ci));
    // The mask tests three bits: 0x1000 and 0x0100 must be set and 0x0200 clear. Thus 0x1101
    // passes, while 0x1301 and 0x0101 do not.
    made.obj.chunk.unicode = (type & 0x1300u) == 0x1100u && dbi->head.db->config.unicode_enabled ? KIV_TRUE : KIV_FALSE;
    install(db_obj, made, KIV_DB_CHUNK_OBJ, DIO_EV_CREATE);
    return sOKAY;
}

KIV_RETCODE dio_create_iz(const void *, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR, DB_INSTANCE *dbi) {
    KIV_ASSERT(slot == 0);
    KIV_DB_OBJ made{};
    iz_init(&made.obj.iz, dbTag(dbi));
    install(db_obj, made, KIV_DB_IZ_OBJ, DIO_EV_CREATE);
    return sOKAY;
}

KIV_RETCODE dio_create_row(const void *ctx, KIV_SLOT slot, KIV_DB_OBJ *db_obj, KIV_ERR hErr, DB_INSTANCE *dbi) {
    auto ti = static_cast<SCH_TBL_INFO_C>(ctx);
    if (dbi->head.db->config.row_format != KIV_ROW_FORMAT_BUFFER) return KIV_RAISE(hErr, eNOTIMPLEMENTED, "row_new");
    KIV_DB_OBJ made{};
    KIV_ROW &row = made.obj.row;
    row.format = KIV_ROW_FORMAT_BUFFER;
    row.ti = ti;
    // The union number fills the bits from 56 up and the slot the lower 56; the mask keeps slot
    // bits out of the union number. Union 2 with slot 5 gives 0x0200000000000005.
    row.rowid = (KIV_ROWID_T{dbi->uno} << 56) | (slot & ((KIV_ROWID_T{1} << 56) - 1));
    row.tag = dbTag(dbi);
    row.hErr = hErr;
    row.dbi = dbi;
    const KIV_ROW_BUFFER_INFO &bi = ti->bufferInfo;
    row.data_len = bi.row_buffer_size;
    // A table without a row buffer gets a row whose data pointers all stay null.
    if (bi.row_buffer_size != 0) {
        auto *base =
            static_cast<uint8_t *>(PSP_GET_MEM(bi.row_buffer_size, row.tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
        if (base == nullptr) return eNOMEMORY;
        row.row_data = base;
        // The pointers set from here on lie inside the one block at row_data, so none may be freed
        // by itself.
        if (bi.num_avls != 0) row.avls = reinterpret_cast<KIV_AVL *>(base + bi.avl_offset);
        if (bi.num_refs != 0) row.joins = reinterpret_cast<KIV_JOIN *>(base + bi.ref_offset);
        if (bi.num_cols != 0) {
            row.data.buffer.col_data = base + bi.col_data_offset;
            row.data.buffer.col_status = reinterpret_cast<VAL_STATUS *>(base + bi.col_status_offset);
            // Needs the format, rowid, col_data and col_status set above.
            row_set_rowid_primary_key_buffer(&row, ti);
        }
    }
    install(db_obj, made, KIV_DB_ROW_OBJ, DIO_EV_CREATE_ROW);
    return sOKAY;
}

// Writes the rowid into the row's own primary key field, but only when that key is a single
// KIV_ROWID column; otherwise the row is left as it is.
void row_set_rowid_primary_key_buffer(KIV_ROW *row, SCH_TBL_INFO_C ti) {
    KIV_ASSERT(row != nullptr && ti != nullptr);
    KIV_ASSERT(row->format == KIV_ROW_FORMAT_BUFFER);
    SCH_KEY_INFO_C pk = sch_tbl_primary_key(ti);
    if (pk == nullptr || sch_key_num_elems(pk) != 1) return;
    SCH_COL_INFO_C col = sch_elem_col(sch_key_elem_c(pk, 0));
    if (col == nullptr || sch_col_data_type(col) != KIV_ROWID) return;
    // The status array is indexed by active column, while the data is reached by the column's byte
    // offset.
    const KIV_COL_INDEX active = sch_find_col_active_ndx(ti, sch_col_ndx(col));
    // A key element is an active column, and its field lies in the data.
    KIV_ASSERT(active != KIV_NO_INDEX && active < sch_tbl_num_cols(ti));
    KIV_ASSERT(sch_col_offset(col) + sizeof(KIV_ROWID_T) <= sch_tbl_byte_len(ti));
    auto *data = static_cast<uint8_t *>(row->data.buffer.col_data);
    KIV_ASSERT(data != nullptr && row->data.buffer.col_status != nullptr);
    row_set_rowid_column(data + sch_col_offset(col), row->rowid);
    if (const KIV_HAS_VALUE_OFFSET hvo = sch_col_has_value_offset(col); hvo != 0) data[hvo] = 1;
    row->data.buffer.col_status[active] = vsOKAY;
}

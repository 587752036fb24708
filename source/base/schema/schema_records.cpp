// schema_records.cpp - the system-files table, the word tables, and creating
// and destroying a schema.
//
// The system-files table "_sys_files" (table 0, drawers 2 to 4) is part of
// every schema but belongs to none: its records are constants, laid out here
// by hand exactly as finalising would lay them out, and placed in read-only
// memory so that any attempt to change them faults at once instead of
// silently changing every open database. Each new schema's slot arrays point
// at them.
#include "base/schema/schema.h"

#include <strings.h>

#include <cctype>

#include "psp/psp.h"
#include "psp/tag_new.h"

namespace {

// ---- the system-files table --------------------------------------------------

// Column data: name 0..1023, data 1024..64503, data_len 64504, version 64512,
// then the has-value bytes of the two nullable columns (data, data_blob) at
// 64520 and 64521, rounded up to 8 bytes.
constexpr uint32_t kNameLen = 1024;
// The length fits the uint16_t that charType takes and puts the next column at 1024 + 63480 =
// 64504, a multiple of 8, so the two 8-byte integers after it stay aligned within the column data.
constexpr uint32_t kDataLen = 63480;
// Written as a number rather than derived: it must equal kNameLen + kDataLen + 16 (the two 8-byte
// integers), so a change to either length has to be carried over here and to kColDataLen by hand.
constexpr uint32_t kHasValueOff = 64520;
// The two has-value bytes end at 64522, and rounding up to a multiple of 8 gives 64528.
constexpr uint32_t kColDataLen = 64528;
constexpr uint16_t kNumCols = 5;
// Row buffer: no AVL or join area, 5 column statuses of 4 bytes rounded up to
// 8, then the column data.
constexpr size_t kColDataOffset = 24;

// The records point at each other in a circle (table to columns to table, key to drawer to key),
// so each is declared before any is defined. A const object needs extern to be declared without an
// initializer; the unnamed namespace still keeps the names local.
extern const _SCH_TBL_INFO kSysTable;
extern const _SCH_COL_INFO kSysCols[kNumCols];
extern const _SCH_KEY_INFO kSysKey;
extern const _SCH_DRAWER_INFO kSysDrawers[3];

// Slot arrays of the table. The records are constant; the arrays hold
// writable handles only because the slot arrays of every table have that
// type.
extern SCH_COL_INFO const kSysColSlots[kNumCols];
extern SCH_KEY_INFO const kSysKeySlots[1];
extern SCH_DRAWER_INFO const kSysDrawerSlots[3];

// The cast only fits the address to the handle type; the object stays const, and writing through
// the handle is undefined. The address of an object not yet defined is already a constant
// expression, so the initializers below can use it.
constexpr SCH_TBL_INFO kSysTableW = const_cast<SCH_TBL_INFO>(&kSysTable);
constexpr SCH_KEY_INFO kSysKeyW = const_cast<SCH_KEY_INFO>(&kSysKey);

constexpr SCH_COL_INFO colW(int i) { return const_cast<SCH_COL_INFO>(&kSysCols[i]); }
constexpr SCH_DRAWER_INFO drawerW(int i) { return const_cast<SCH_DRAWER_INFO>(&kSysDrawers[i]); }

// constinit makes the compiler reject an initializer that would need code at start-up. The record
// is therefore complete before any other static initializer runs, whatever the link order.
constinit const _SCH_ELEM_INFO kSysKeyElems[1] = {{
    .ndx = 0,
    .key = kSysKeyW,
    .col = colW(0),
    .dir = KIV_FORWARD,
    .ptr = 0,
    .has_value_off = 0,
    .stored_int = KIV_NOVAL,
    .places = {},
}};

// The key is the name column alone. That column is not null, so the key carries no has-value byte
// and has_value_off simply equals the key's length, 1024. Its drawer is entry 1 of kSysDrawers,
// whose obj points back here.
constinit const _SCH_KEY_INFO kSysKey = {
    .ndx = 0,
    .table = kSysTableW,
    .name = const_cast<char *>("name"),
    .type = KIV_KEY_TYPE_PRIMARY,
    .method = KIV_KEY_METHOD_BTREE,
    .restr = KIV_FALSE,
    .drawer = drawerW(1),
    .num_elems = 1,
    .elems = const_cast<_SCH_ELEM_INFO *>(kSysKeyElems),
    .refcount = 0,
    .byte_len = kNameLen,
    .has_value_off = kNameLen,
    .bufferInfo = {},
    .inline_key = KIV_TRUE,
    .type_text = nullptr,
    .avl_ndx = KIV_NO_INDEX,
    .struct_lens = {},
};

// Shared by two owners: the table's key list and the key list of the name column both point at
// this one array.
constinit SCH_KEY_INFO const kSysKeySlots[1] = {kSysKeyW};

// The same length serves as the storage size and as the declared length. No locale is set, so
// sameCollation finds two such columns alike without asking for a schema's locale.
constexpr _SCH_TYPE_INFO charType(uint16_t len) {
    return {.type = KIV_CHAR,
            .elems = 0,
            .byte_len = len,
            .check_str = nullptr,
            .check_name = nullptr,
            .type_info = &utf8_type_info,
            .sch = nullptr,
            .x = {.chr = {.len = len, .use_locale = KIV_FALSE, .locale = nullptr}}};
}

constexpr _SCH_TYPE_INFO uint64Type() {
    return {.type = KIV_UINT64,
            .elems = 0,
            .byte_len = 8,
            .check_str = nullptr,
            .check_name = nullptr,
            .type_info = &uint64_type_info,
            .sch = nullptr,
            .x = {}};
}

// The blob column keeps its own type code but the text operations of a
// character large object: the catalog text stored in it is UTF-8.
constexpr _SCH_TYPE_INFO blobType() {
    // A byte_len of 0 because the blob's value takes no room in the column data; there it has just
    // its has-value byte.
    return {.type = KIV_BLOB,
            .elems = 0,
            .byte_len = 0,
            .check_str = nullptr,
            .check_name = nullptr,
            .type_info = &clob_type_info,
            .sch = nullptr,
            .x = {}};
}

// Fills in a column that belongs to no key or reference; nameCol and blobCol then adjust their
// copies. A not-null column passes 0 as hasValueOff, which is also the offset of name, so that
// field means something only when notNull is false.
constexpr _SCH_COL_INFO sysCol(KIV_COL_INDEX ndx, const char *name, KIV_BOOL_T notNull, _SCH_TYPE_INFO type,
                               uint32_t ptr, KIV_HAS_VALUE_OFFSET hasValueOff) {
    // keyid must be KIV_NO_INDEX rather than 0, because 0 is the index of a real key, the primary
    // key that nameCol sets.
    return {.ndx = ndx,
            .table = kSysTableW,
            .name = const_cast<char *>(name),
            .not_null = notNull,
            .not_null_cname = nullptr,
            .type = type,
            .domain = nullptr,
            .def = {},
            .defstr = nullptr,
            .width = 0,
            .format = nullptr,
            .keyid = KIV_NO_INDEX,
            .key = nullptr,
            .usage = 0,
            .drawer = nullptr,
            .ref = nullptr,
            .reftab = nullptr,
            .refcol = nullptr,
            .num_keys = 0,
            .keys = nullptr,
            .num_refs = 0,
            .refs = nullptr,
            .num_sortrefs = 0,
            .sortrefs = nullptr,
            .ptr = ptr,
            .has_value_off = hasValueOff,
            .nameNdx = 0};
}

// Ties the column to the primary key in both directions: the key's single element names column 0,
// and the column names key 0. A change to one side needs the same change on the other.
constexpr _SCH_COL_INFO nameCol() {
    _SCH_COL_INFO c = sysCol(0, "name", KIV_TRUE, charType(kNameLen), 0, 0);
    c.keyid = 0;
    c.key = kSysKeyW;
    c.usage = SCH_COL_USAGE_KEY;
    c.num_keys = 1;
    c.keys = const_cast<SCH_KEY_INFO *>(kSysKeySlots);
    return c;
}

// ptr is 0 since the column has no bytes of its own in the row. Its has-value byte follows that of
// data, at 64520 + 1 = 64521, and the content belongs to drawer entry 2, which points back to
// column 4.
constexpr _SCH_COL_INFO blobCol() {
    _SCH_COL_INFO c = sysCol(4, "data_blob", KIV_FALSE, blobType(), 0, kHasValueOff + 1);
    c.drawer = drawerW(2);
    return c;
}

// A column's position must equal its ndx: colW, the slot array and the accessors at the end of the
// file pick columns by position. The offsets add up as 0, 1024, 1024 + 63480 = 64504 and 64504 + 8
// = 64512.
constinit const _SCH_COL_INFO kSysCols[kNumCols] = {
    nameCol(),
    sysCol(1, "data", KIV_FALSE, charType(kDataLen), kNameLen, kHasValueOff),
    sysCol(2, "data_len", KIV_TRUE, uint64Type(), kNameLen + kDataLen, 0),
    sysCol(3, "version", KIV_TRUE, uint64Type(), kNameLen + kDataLen + 8, 0),
    blobCol(),
};

constinit SCH_COL_INFO const kSysColSlots[kNumCols] = {colW(0), colW(1), colW(2), colW(3), colW(4)};

// ndx is the drawer's number in the whole schema, while tblNdx is its place among this table's
// drawers. obj is untyped: type tells whether it holds a table, a key or a column, and srcId is
// that object's index, such as 4 for the blob column.
constexpr _SCH_DRAWER_INFO sysDrawer(KIV_DRAWER ndx, uint32_t tblNdx, KIV_DRAWER_TYPE type, void *obj,
                                     KIV_INDEX srcId) {
    return {.ndx = ndx,
            .tbl_ndx = tblNdx,
            .sch = nullptr,
            .type = type,
            .obj = {.ptr = obj},
            .compact = KIV_FALSE,
            .src_tblid = SCH_SYSFILES_TABLE_INDEX,
            .src_id = srcId};
}

// The order must match the tblNdx values and the uses of drawerW: 0 for the table, 1 for its key,
// 2 for its blob column.
constinit const _SCH_DRAWER_INFO kSysDrawers[3] = {
    sysDrawer(SCH_SYSFILES_TABLE_DRAWER, 0, KIV_DRAWER_TABLE, kSysTableW, 0),
    sysDrawer(SCH_SYSFILES_KEY_DRAWER, 1, KIV_DRAWER_BTREE, kSysKeyW, 0),
    sysDrawer(SCH_SYSFILES_BLOB_DRAWER, 2, KIV_DRAWER_BLOB, colW(4), 4),
};

constinit SCH_DRAWER_INFO const kSysDrawerSlots[3] = {drawerW(0), drawerW(1), drawerW(2)};

// sch is null because one record serves all schemas, so code that goes from a column or key
// through its table to the schema must expect null here. With no AVL or join area the column
// statuses start at 0, and the row buffer takes 24 + 64528 = 64552 bytes.
constinit const _SCH_TBL_INFO kSysTable = {
    .ndx = SCH_SYSFILES_TABLE_INDEX,
    .sch = nullptr,
    .name = const_cast<char *>(SCH_SYSFILES_TABLE_NAME),
    .check_str = nullptr,
    .check_name = nullptr,
    .type = KIV_TABLE_STANDARD,
    .max_rows = 0,
    .drawer = drawerW(0),
    .num_cols = kNumCols,
    .next_col = kNumCols,
    .max_col = kNumCols,
    .cols = const_cast<SCH_COL_INFO *>(kSysColSlots),
    .active_ndx = nullptr,
    .max_keys = 1,
    .num_keys = 1,
    .next_key = 1,
    .keys = const_cast<SCH_KEY_INFO *>(kSysKeySlots),
    .pkey = kSysKeyW,
    .num_refs = 0,
    .next_ref = 0,
    .refs = nullptr,
    .num_avls = 0,
    .max_avls = 0,
    .next_avl = 0,
    .avls = nullptr,
    .num_drawers = 3,
    .drawers = const_cast<SCH_DRAWER_INFO *>(kSysDrawerSlots),
    .num_owns = 0,
    .max_owns = 0,
    .next_own = 0,
    .owners = nullptr,
    .has_value_off = kHasValueOff,
    .byte_len = kColDataLen,
    .bufferInfo = {.avl_offset = 0,
                   .ref_offset = 0,
                   .col_status_offset = 0,
                   .col_data_offset = kColDataOffset,
                   .col_data_size = kColDataLen,
                   .row_buffer_size = kColDataOffset + kColDataLen,
                   .num_avls = 0,
                   .num_refs = 0,
                   .num_cols = kNumCols},
    .struct_layouts = nullptr,
    .nameNdx = 0,
    .offset = 0,
    .triggers = nullptr,
};

// ---- word tables ---------------------------------------------------------------

constexpr SCH_WORD kTableTypes[] = {
    {"standard", KIV_TABLE_STANDARD},
    {"circular", KIV_TABLE_CIRCULAR},
    {"virtual", KIV_TABLE_VIRTUAL},
    {"temporary", KIV_TABLE_TEMPORARY},
};

constexpr SCH_WORD kKeyTypes[] = {
    {"noval", KIV_KEY_TYPE_NOVAL},
    {"nonunique", KIV_KEY_TYPE_NONUNIQUE},
    {"unique", KIV_KEY_TYPE_UNIQUE},
    {"primary", KIV_KEY_TYPE_PRIMARY},
};

constexpr SCH_WORD kKeyMethods[] = {
    {"noval", KIV_KEY_METHOD_NOVAL}, {"rowid", KIV_KEY_METHOD_ROWID},     {"btree", KIV_KEY_METHOD_BTREE},
    {"hash", KIV_KEY_METHOD_HASH},   {"avl", KIV_KEY_METHOD_AVL},         {"rtree", KIV_KEY_METHOD_RTREE},
    {"mono", KIV_KEY_METHOD_MONO},   {"virtual", KIV_KEY_METHOD_VIRTUAL},
};

constexpr SCH_WORD kDirections[] = {
    {"asc", KIV_FORWARD},
    {"desc", KIV_REVERSE},
};

// Lookup compares the whole word, so "set null" matches only with exactly one space between its
// parts.
constexpr SCH_WORD kRefActions[] = {
    {"noval", KIV_REF_ACTION_NOVAL},
    {"restrict", KIV_REF_ACTION_RESTRICT},
    {"cascade", KIV_REF_ACTION_CASCADE},
    {"set null", KIV_REF_ACTION_SET_NULL},
};

constexpr SCH_WORD kDrawerTypes[] = {
    {"table", KIV_DRAWER_TABLE}, {"btree", KIV_DRAWER_BTREE}, {"rtree", KIV_DRAWER_RTREE},
    {"hash", KIV_DRAWER_HASH},   {"ref", KIV_DRAWER_REF},     {"blob", KIV_DRAWER_BLOB},
};

constexpr SCH_WORD kItemFormats[] = {
    {"compact", KIV_ITEM_FORMAT_COMPACT},
    {"expanded", KIV_ITEM_FORMAT_EXPANDED},
};

// "default" must stay last, because the lookup table hides it by counting just the first five
// rows. A new algorithm goes before it, and kEncryptionsReadable grows by one.
constexpr SCH_WORD kEncryptions[] = {
    {"none", KIV_ENC_NONE},     {"xor", KIV_ENC_XOR},       {"aes128", KIV_ENC_AES128},
    {"aes192", KIV_ENC_AES192}, {"aes256", KIV_ENC_AES256}, {"default", KIV_ENC_DEFAULT},
};
// Names are read only for the real algorithms; "default" is only printed.
constexpr uint32_t kEncryptionsReadable = 5;

// Both wide kinds share a name: read back, "wchar" and "wvarchar" give the
// first row (the wide code) but "wclob" the UTF-8 one. Stored catalogs rely on
// this order.
constexpr SCH_WORD kDataTypes[] = {
    {"bool", KIV_BOOL},
    {"int8", KIV_INT8},
    {"uint8", KIV_UINT8},
    {"int16", KIV_INT16},
    {"uint16", KIV_UINT16},
    {"int32", KIV_INT32},
    {"uint32", KIV_UINT32},
    {"int64", KIV_INT64},
    {"uint64", KIV_UINT64},
    {"float", KIV_FLOAT},
    {"double", KIV_DOUBLE},
    {"decimal", KIV_BCD},
    {"date", KIV_DATE},
    {"time", KIV_TIME},
    {"timetz", KIV_TIMETZ},
    {"timestamp", KIV_TIMESTAMP},
    {"timestamptz", KIV_TIMESTAMPTZ},
    {"rowid", KIV_ROWID},
    {"uuid", KIV_UUID},
    {"char", KIV_CHAR},
    {"varchar", KIV_VARCHAR},
    {"wchar", KIV_WCHAR},
    {"wchar", KIV_WCHAR_UTF8},
    {"wvarchar", KIV_WVARCHAR},
    {"wvarchar", KIV_WVARCHAR_UTF8},
    {"binary", KIV_BINARY},
    {"varbinary", KIV_VARBINARY},
    {"blob", KIV_BLOB},
    {"clob", KIV_CLOB},
    {"wclob", KIV_WCLOB_UTF8},
    {"wclob", KIV_WCLOB},
};
static_assert(sizeof kDataTypes / sizeof kDataTypes[0] == 31, "31 data type words");

// Takes the row count from the array's type, so it cannot drift when rows are added. The result
// points at the rows without copying them, so they must have static lifetime.
template <size_t N>
constexpr SCH_WORD_TABLE words(const SCH_WORD (&rows)[N]) {
    return {rows, static_cast<uint32_t>(N)};
}

} // namespace

// A const at namespace scope is local to its file by default in C++; extern gives these tables
// external linkage.
extern const SCH_WORD_TABLE sch_table_type_words = words(kTableTypes);
extern const SCH_WORD_TABLE sch_key_type_words = words(kKeyTypes);
extern const SCH_WORD_TABLE sch_key_method_words = words(kKeyMethods);
extern const SCH_WORD_TABLE sch_direction_words = words(kDirections);
extern const SCH_WORD_TABLE sch_ref_action_words = words(kRefActions);
extern const SCH_WORD_TABLE sch_drawer_type_words = words(kDrawerTypes);
extern const SCH_WORD_TABLE sch_item_format_words = words(kItemFormats);
// The shortened count applies in both directions: sch_word_name does not find "default" through
// this table either, which is why sch_encryption_text walks the array itself.
extern const SCH_WORD_TABLE sch_encryption_words = {kEncryptions, kEncryptionsReadable};
extern const SCH_WORD_TABLE sch_data_type_words = words(kDataTypes);

extern "C" {

// Finds a word without regard to case; the first matching row wins, so row order decides between
// duplicates. When nothing matches, *value is left as it was, and the caller must check the result
// before using it.
KIV_BOOL_T sch_word_value(const SCH_WORD_TABLE *words, const char *name, int32_t *value) {
    if (words == nullptr || name == nullptr) return KIV_FALSE;
    // The first letter rules out most rows before the full compare (a
    // catalog load looks up every column's type here).
    const int first = std::tolower(static_cast<unsigned char>(name[0]));
    for (uint32_t i = 0; i < words->count; ++i) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which a plain char can hold for bytes above 127.
        if (std::tolower(static_cast<unsigned char>(words->rows[i].name[0])) == first &&
            strcasecmp(words->rows[i].name, name) == 0) {
            // A caller may pass a null value pointer to ask only whether the word exists.
            if (value != nullptr) *value = words->rows[i].value;
            return KIV_TRUE;
        }
    }
    return KIV_FALSE;
}

// Returns the name in the first row with this value, or null for an unknown one. The text is a
// string literal, so the caller must not free or change it.
const char *sch_word_name(const SCH_WORD_TABLE *words, int32_t value) {
    if (words == nullptr) return nullptr;
    for (uint32_t i = 0; i < words->count; ++i)
        if (words->rows[i].value == value) return words->rows[i].name;
    return nullptr;
}

// Allocates the schema and its slot arrays from one new tag, so a single release of the tag undoes
// everything. *out stays null until the schema is complete.
KIV_EXPORT KIV_RETCODE sch_create(SCH_INFO *out) {
    if (out == nullptr) return eINVNULLARG;
    *out = nullptr;
    PSP_MEMTAG tag = nullptr;
    if (psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) != sOKAY ||
        tag == nullptr)
        return eNOMEMORY;

    // The zeroed memory matters: fields not set below start as 0 or null, among them the locale
    // that sch_destroy tests.
    auto *sch = static_cast<SCH_INFO>(PSP_GET_MEM(sizeof(_SCH_INFO), tag, PSP_MEM_PLAIN | PSP_MEM_ZERO, nullptr));
    auto *drawers = kiv::tagNewArray<SCH_DRAWER_INFO>(tag, SCH_FIRST_USER_DRAWER);
    auto *tables = kiv::tagNew<SCH_TBL_INFO>(tag);
    // The three allocations are checked together; freeing the tag releases whichever of them
    // succeeded.
    if (sch == nullptr || drawers == nullptr || tables == nullptr) {
        PSP_FREE_TAG(tag);
        return eNOMEMORY;
    }
    // Slots are indexed by the drawer's own number, not by i: the first record, drawer 2, goes
    // into slot 2.
    for (uint32_t i = 0; i < 3; ++i) drawers[kSysDrawers[i].ndx] = kSysDrawerSlots[i];
    tables[SCH_SYSFILES_TABLE_INDEX] = kSysTableW;

    sch->tag = tag;
    sch->drawers = drawers;
    // Capacity, count and next index all start equal, here and for the tables, so the arrays have
    // no spare slot and must grow before the first user object is added.
    sch->max_drawer = SCH_FIRST_USER_DRAWER;
    sch->num_drawers = SCH_FIRST_USER_DRAWER;
    sch->next_drawer = SCH_FIRST_USER_DRAWER;
    sch->tables = tables;
    sch->max_table = 1;
    sch->num_tables = 1;
    sch->next_table = 1;
    sch->encryption = KIV_ENC_NONE;
    *out = sch;
    return sOKAY;
}

// Accepts null. The locale is released on its own, and before the tag, because its handle is read
// from the record that the tag holds. The system-files records lie outside the tag and stay valid
// for other schemas.
KIV_EXPORT void sch_destroy(SCH_INFO sch) {
    if (sch == nullptr) return;
    if (sch->locale != static_cast<locale_t>(0)) psp_freelocale(sch->locale);
    // The record itself lives in the tag: nothing of it may be read after.
    PSP_FREE_TAG(sch->tag);
}

const char *sch_get_drawer_type_string(KIV_DRAWER_TYPE type) { return sch_word_name(&sch_drawer_type_words, type); }

const char *sch_get_item_format_string(KIV_ITEM_FORMAT format) { return sch_word_name(&sch_item_format_words, format); }

KIV_EXPORT const char *sch_encryption_text(SCH_INFO_C sch) {
    if (sch == nullptr) return nullptr;
    // Walks all six rows, including the "default" row that sch_encryption_words leaves out.
    for (const SCH_WORD &w : kEncryptions)
        if (w.value == sch->encryption) return w.name;
    return nullptr;
}

// Returns the same static record whatever schemas exist, so the pointer remains valid after any
// sch_destroy.
KIV_EXPORT SCH_TBL_INFO_C sch_get_sysfiles_table(void) { return &kSysTable; }

// The position is fixed by the order of kSysCols; moving a column there means changing this index
// and the one below.
SCH_COL_INFO_C sch_get_sysfiles_version_col(void) { return &kSysCols[3]; }

KIV_EXPORT SCH_COL_INFO_C sch_get_sysfiles_blob_col(void) { return &kSysCols[4]; }

} // extern "C"

// tfs_layout.cpp - compile-time checks of the file-server handle's layout.
//
// Implementations in other libraries fill KIV_TFS_S and the base services
// read its head through KIV_TFS_HEAD; both rely on the field order below.
#include <cstddef>
#include <type_traits>

#include "tx/handle/tfs_handle.h"
#include "base/options/tfs_head.h"

namespace {

#define KIV_FIELD_BEFORE(a, b) static_assert(offsetof(KIV_TFS_S, a) < offsetof(KIV_TFS_S, b), #a " precedes " #b)

static_assert(offsetof(KIV_TFS_S, magic) == 0, "magic is the handle's first field");
KIV_FIELD_BEFORE(magic, type);
KIV_FIELD_BEFORE(type, hErr);
KIV_FIELD_BEFORE(hErr, fcns);
KIV_FIELD_BEFORE(fcns, logCtx);
KIV_FIELD_BEFORE(logCtx, tag);
KIV_FIELD_BEFORE(tag, user_list);
KIV_FIELD_BEFORE(user_list, user_count);
KIV_FIELD_BEFORE(user_count, encList);
KIV_FIELD_BEFORE(encList, encInitialized);
KIV_FIELD_BEFORE(encInitialized, db_settings);
KIV_FIELD_BEFORE(db_settings, db_tfs_settings);
KIV_FIELD_BEFORE(db_tfs_settings, sql_settings);
KIV_FIELD_BEFORE(sql_settings, connList);

// The head that base services read lies over the same bytes.
static_assert(offsetof(KIV_TFS_HEAD, magic) == offsetof(KIV_TFS_S, magic), "head: magic");
static_assert(offsetof(KIV_TFS_HEAD, type) == offsetof(KIV_TFS_S, type), "head: type");
static_assert(std::is_same_v<decltype(KIV_TFS_HEAD::magic), decltype(KIV_TFS_S::magic)>, "head: magic type");
static_assert(std::is_same_v<decltype(KIV_TFS_HEAD::type), decltype(KIV_TFS_S::type)>, "head: type type");
static_assert(std::is_standard_layout_v<KIV_TFS_S> && std::is_trivially_destructible_v<KIV_TFS_S>,
              "a plain record that lives in tag memory");

#undef KIV_FIELD_BEFORE

} // namespace

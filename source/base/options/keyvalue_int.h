/*
 * keyvalue_int.h - what the option-string parser (keyvalue_parse.cpp) shares
 * with the key/value object (keyvalue.cpp): making an empty object, entering
 * a pair, freeing a pair. Internal to the options folder.
 */
#ifndef KIV_BASE_KEYVALUE_INT_H
#define KIV_BASE_KEYVALUE_INT_H

#include "base/options/keyvalue.h"

namespace kiv {

/* An empty object with its own tag and B-tree; eNOMEMORY. */
[[nodiscard]] KIV_RETCODE kvNewObject(bool caseSensitive, B_KEYVALUE *kv);

/* Enters a pair made on the object's tag, freeing the pair of an equal key
 * that is there already; eNOMEMORY leaves the new pair to the caller. */
[[nodiscard]] KIV_RETCODE kvPutPair(B_KEYVALUE kv, B_KV *pair);

/* Frees a pair made on the object's tag (its key, texts, elements). */
void kvFreePair(B_KEYVALUE kv, B_KV *pair);

} // namespace kiv

#endif /* KIV_BASE_KEYVALUE_INT_H */

// tfs_options.cpp - the default options of a file-server handle: setting
// them from an option text or one pair, and reading one option or all of
// them back as text.
//
// The defaults are the texts that database handles and SQL connections made
// on the handle start from (tfsAllocDatabase copies db_settings and
// db_tfs_settings). The file server's own options are fixed when the
// handle is made; they are read from the handle's configuration and the
// server, never set here.
#include <cstring>

#include "core/db/tfs_calls.h"
#include "tx/dispatch/tx_dispatch.h"
#include "base/errors/errorapi.h"
#include "tx/handle/tfs_handle.h"
#include "psp/kiv_assert.h"
#include "psp/psp_retcode.h"
#include "base/options/keyvalue.h"
#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "psp/tag_new.h"

namespace {

constexpr const char *kSetOptions = "tfsSetOptions";

KIV_RETCODE findKey(const char *keyword, const KIV_CONFIG_OPT_KEY **row) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    if (table == nullptr) return eSYS_ERROR;
    return b_optionGetKey(keyword, table, count, row);
}

struct SetCtx {
    KIV_TFS tfs;
    B_KEYVALUE kv;
};

// One pair, by the class of its key.
KIV_RETCODE processOption(void *vctx, const char *key) {
    auto *ctx = static_cast<SetCtx *>(vctx);
    KIV_TFS tfs = ctx->tfs;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    if (findKey(key, &row) != sOKAY) return eINVOPTION;
    KIV_ASSERT(row != nullptr);
    switch (b_optionClass(row->value)) {
        case KIV_OPT_CLASS_DB_TFS:
            return b_optionProcessDbTFSSettingKeyValue(&tfs->db_tfs_settings, ctx->kv, row, tfs->tag);
        case KIV_OPT_CLASS_DB:
            return b_optionProcessDbHandleSettingKeyValue(&tfs->db_settings, ctx->kv, row, tfs->tag);
        case KIV_OPT_CLASS_SQL:
            return b_optionProcessSQLSettingKeyValue(&tfs->sql_settings, ctx->kv, row, tfs->tag);
        case KIV_OPT_CLASS_TFS:
            // The server's own options take effect when it starts.
            return eTFSOPTIONALLOC;
        default:
            return eINVOPTION;
    }
}

// A text on the calling thread's tag, freed with the holder.
class ThreadText {
  public:
    ThreadText() = default;
    ~ThreadText() { reset(); }
    ThreadText(const ThreadText &) = delete;
    ThreadText &operator=(const ThreadText &) = delete;

    // Room for size bytes, zero-filled; false when memory ran out.
    bool make(size_t size) {
        reset();
        text_ = static_cast<char *>(PSP_GET_MEM(size, PSP_TAG_THREAD, kiv::kTagZeroed, nullptr));
        size_ = text_ != nullptr ? size : 0;
        return text_ != nullptr;
    }
    char *get() const { return text_; }
    size_t size() const { return size_; }
    const char *c_str() const { return text_ != nullptr ? text_ : ""; }

  private:
    void reset() {
        if (text_ != nullptr) PSP_FREE_MEM(text_, PSP_TAG_THREAD);
        text_ = nullptr;
        size_ = 0;
    }
    char *text_ = nullptr;
    size_t size_ = 0;
};

// One part of the whole option text: render(buffer, size, length) is asked
// for its size first (no buffer) and then fills a buffer of that size.
template <class Render>
KIV_RETCODE renderPart(Render render, ThreadText *out) {
    size_t need = 0;
    KIV_TRY(render(nullptr, 0, &need));
    if (need <= 1) return sOKAY; // nothing to say
    if (!out->make(need)) return eNOMEMORY;
    size_t length = 0;
    const KIV_RETCODE rc = render(out->get(), need, &length);
    // The size asked for is enough: anything short of the whole text is a
    // failure of the part.
    return rc == sTRUNCATE ? eSYS_ERROR : rc;
}

// Appends part to the text with a ';' before it when the text is not empty,
// if it fits whole and nothing was cut before; total counts the length of
// the whole text. An item's value may hold a ';' (a quoted error format),
// so a part is never cut between its items.
void appendPart(const char *part, char *text, size_t bytesIn, size_t *used, size_t *total, bool *cut) {
    const size_t len = std::strlen(part);
    if (len == 0) return;
    const size_t piece = (*total != 0 ? 1 : 0) + len;
    *total += piece;
    if (text == nullptr || *cut) return;
    if (*used + piece >= bytesIn) {
        *cut = true; // the parts keep their order
        return;
    }
    if (*used != 0) text[(*used)++] = ';';
    std::memcpy(text + *used, part, len + 1);
    *used += len;
}

} // namespace

KIV_RETCODE tfsSetOptions(KIV_TFS tfs, const char *optString) {
    KIV_ASSERT(tfs != nullptr && tfs->magic == KIV_TFS_MAGIC);
    if (optString == nullptr || *optString == '\0') return sOKAY;
    SetCtx ctx{tfs, nullptr};
    KIV_RETCODE rc = b_keyvalueCreate(optString, KIV_FALSE, &ctx.kv);
    if (rc != sOKAY) return KIV_RAISE(tfs->hErr, rc, kSetOptions);
    rc = b_keyvalueIterate(ctx.kv, &ctx, processOption);
    (void)b_keyvalueDestroy(ctx.kv); // always sOKAY
    if (rc != sOKAY) return KIV_RAISE(tfs->hErr, rc, kSetOptions);
    return sOKAY;
}

KIV_RETCODE tfsSetOption(KIV_TFS tfs, const char *keyword, const char *value) {
    KIV_ASSERT(tfs != nullptr);
    if (keyword == nullptr || value == nullptr) return eINVNULLARG;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(findKey(keyword, &row));
    // name=value, as written: a value that needs quoting is the caller's to
    // quote.
    const size_t nameLen = std::strlen(row->name);
    const size_t valueLen = std::strlen(value);
    ThreadText pair;
    if (!pair.make(nameLen + 1 + valueLen + 1)) return eNOMEMORY;
    std::memcpy(pair.get(), row->name, nameLen);
    pair.get()[nameLen] = '=';
    std::memcpy(pair.get() + nameLen + 1, value, valueLen);
    return tfsSetOptions(tfs, pair.get());
}

KIV_RETCODE tfsGetOption(KIV_TFS tfs, const char *keyword, char *value, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(tfs != nullptr);
    if (keyword == nullptr || *keyword == '\0' || value == nullptr) return eINVNULLARG;
    if (bytesIn > 0) std::memset(value, 0, bytesIn);
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(findKey(keyword, &row));
    if (b_optionClass(row->value) == KIV_OPT_CLASS_TFS)
        return tx_tfsGetOption(tfs, row->name, value, bytesIn, bytesOut);
    return b_optionGetSettingIntoString(row->name, tfs, &tfs->sql_settings, &tfs->db_settings, &tfs->db_tfs_settings,
                                        value, bytesIn, bytesOut);
}

KIV_RETCODE tfsGetOptions(KIV_TFS tfs, char *text, size_t bytesIn, size_t *bytesOut) {
    KIV_ASSERT(tfs != nullptr);
    if (text == nullptr || bytesIn == 0) {
        if (bytesOut == nullptr) return eINVNULLARG;
        text = nullptr;
    } else {
        std::memset(text, 0, bytesIn);
    }
    // The parts, in order.
    ThreadText parts[5];
    if (tfs->type != TFS_TYPE_REMOTE) {
        KIV_TRY(renderPart(
            [tfs](char *b, size_t n, size_t *len) {
                return b_optionGetConfigurationValuesIntoString(nullptr, KIV_OPT_CLASS_TFS, tfs, nullptr, nullptr,
                                                                nullptr, b, n, len);
            },
            &parts[0]));
    }
    KIV_TRY(renderPart([tfs](char *b, size_t n, size_t *len) { return tx_tfsGetOptions(tfs, nullptr, b, n, len); },
                       &parts[1]));
    const uint32_t classes[] = {KIV_OPT_CLASS_DB_TFS, KIV_OPT_CLASS_DB, KIV_OPT_CLASS_SQL};
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t mask = classes[i];
        KIV_TRY(renderPart(
            [tfs, mask](char *b, size_t n, size_t *len) {
                return b_optionGetSettingsIntoString(nullptr, mask, tfs, &tfs->sql_settings, &tfs->db_settings,
                                                     &tfs->db_tfs_settings, b, n, len);
            },
            &parts[2 + i]));
    }
    size_t used = 0, total = 0;
    bool cut = false;
    for (const ThreadText &part : parts) appendPart(part.c_str(), text, bytesIn, &used, &total, &cut);
    if (bytesOut != nullptr) *bytesOut = total + 1;
    return cut ? sTRUNCATE : sOKAY;
}

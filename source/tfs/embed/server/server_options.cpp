/*
 * server_options.cpp - the options of an embedded file server read back as
 * text: one key's value (txt_getOption), several keys or all of them as
 * "key=value;key=value" (txt_getOptions), and the value of one key
 * (_tfsGetOptionIntoString) from the table of what each key reports.
 *
 * The values are fixed at start-up (the HTTP parameters, the transport, the
 * document root, the log files), except the listener's state, so nothing
 * here takes the global mutex. "tfstype" is reported when asked for by
 * itself only: the lists leave it out, because a list is meant to be fed
 * back as an option string, and the kind of a server is chosen when its
 * handle is made, not set.
 *
 * Sizes are exact: a call without a buffer (or with a size of 0) reports
 * the length of the whole text plus its terminator, and a buffer of that
 * size takes the whole text. A buffer too small takes the pairs that fit,
 * whole, and the call answers sTRUNCATE.
 */
#include <cstring>

#include "psp/kiv_assert.h"
#include "base/options/option_keys.h"
#include "base/options/option_text.h"
#include "tfs/embed/server/server_internal.h"
#include "tfs/embed/txt_ops.h"

namespace {

// A value in the type b_optionBufferIntoString reads for its key.
union OptionValue {
    TFS_TYPE type;
    KIV_BOOL_T flag;
    int32_t number;
    uint32_t bits;
    const char *text;
};

using OptionReader = void (*)(const DB_TFST &s, OptionValue &v);

struct ServerOption {
    KIV_OPTS key;
    OptionReader read;
};

// The name of the file a log level writes to, when the level was opened by
// the server (flag set) and has a file; else the empty text.
const char *openFileName(uint16_t opened, const PSP_FILE_STACK &stack) {
    if (opened == 0 || stack.root == nullptr || stack.root->info == nullptr) return "";
    const PSP_FILE_INFO *info = stack.root->info;
    return info->file != nullptr && info->name != nullptr ? info->name : "";
}

// What each key of class file server reports.
constexpr ServerOption kServerOptions[] = {
    {KIV_OPT_TFS_TYPE, [](const DB_TFST &s, OptionValue &v) { v.type = s.db_tfs.type; }},
    {KIV_OPT_DOCROOT, [](const DB_TFST &s, OptionValue &v) { v.text = s.params.docroot; }},
    {KIV_OPT_LISTEN, [](const DB_TFST &s,
                        OptionValue &v) { v.flag = s.listenerStatus != TFS_LISTENER_STOPPED ? KIV_TRUE : KIV_FALSE; }},
    {KIV_OPT_READONLY, [](const DB_TFST &s, OptionValue &v) { v.flag = s.params.rd_only ? KIV_TRUE : KIV_FALSE; }},
    {KIV_OPT_DISKLESS, [](const DB_TFST &s, OptionValue &v) { v.flag = s.params.diskless ? KIV_TRUE : KIV_FALSE; }},
    {KIV_OPT_VERBOSE, [](const DB_TFST &s, OptionValue &v) { v.flag = s.params.verbose != 0 ? KIV_TRUE : KIV_FALSE; }},
    {KIV_OPT_NAME, [](const DB_TFST &s, OptionValue &v) { v.text = s.params.trparams.name; }},
    {KIV_OPT_LOGFILE,
     [](const DB_TFST &s, OptionValue &v) { v.text = openFileName(s.log_opened, s.db_tfs.logCtx->psp_log_stack); }},
    {KIV_OPT_STDOUT_FILE,
     [](const DB_TFST &s, OptionValue &v) {
         v.text = openFileName(s.stdout_opened, s.db_tfs.logCtx->psp_stdout_stack);
     }},
    {KIV_OPT_TCP,
     [](const DB_TFST &s, OptionValue &v) { v.bits = static_cast<uint32_t>(s.params.trparams.transportBitmap); }},
    {KIV_OPT_SHAREDMEM,
     [](const DB_TFST &s, OptionValue &v) { v.bits = static_cast<uint32_t>(s.params.trparams.transportBitmap); }},
    {KIV_OPT_TOS, [](const DB_TFST &s, OptionValue &v) { v.number = s.params.trparams.tos; }},
    {KIV_OPT_KEEP_ALIVE_ON,
     [](const DB_TFST &s, OptionValue &v) { v.flag = s.params.trparams.ka_on != 0 ? KIV_TRUE : KIV_FALSE; }},
};

const ServerOption *findOption(KIV_OPTS key) {
    for (const ServerOption &o : kServerOptions)
        if (o.key == key) return &o;
    return nullptr;
}

// A key the lists report: of class file server, and not "tfstype".
bool listed(const KIV_CONFIG_OPT_KEY *row) {
    return b_optionClass(row->value) == KIV_OPT_CLASS_TFS && row->value != KIV_OPT_TFS_TYPE;
}

// The pairs of a list, appended one by one, exactly: without a buffer only
// the size of the whole text is summed.
class PairText {
  public:
    PairText(char *buffer, size_t size) : buffer_(size != 0 ? buffer : nullptr), size_(size) {
        if (buffer_ != nullptr) buffer_[0] = '\0';
    }

    // sTRUNCATE when the pair does not fit; the text is then left as it was.
    KIV_RETCODE add(const char *key, const char *value) {
        const size_t keyLen = std::strlen(key);
        const size_t valueLen = std::strlen(value);
        const size_t piece = (pairs_ != 0 ? 1 : 0) + keyLen + 1 + valueLen; // [;]key=value
        if (buffer_ == nullptr) {
            length_ += piece;
            ++pairs_;
            return sOKAY;
        }
        if (length_ + piece >= size_) return sTRUNCATE; // the terminator must fit too
        char *at = buffer_ + length_;
        if (pairs_ != 0) *at++ = ';';
        std::memcpy(at, key, keyLen);
        at += keyLen;
        *at++ = '=';
        std::memcpy(at, value, valueLen);
        at[valueLen] = '\0';
        length_ += piece;
        ++pairs_;
        KIV_ASSERT(std::strlen(buffer_) == length_ && length_ < size_);
        return sOKAY;
    }

    // The text's length plus its terminator: of the whole text without a
    // buffer, of what was written with one.
    size_t size() const { return length_ + 1; }

  private:
    char *buffer_;
    size_t size_;
    size_t length_ = 0;
    uint32_t pairs_ = 0;
};

// Renders the key of row and appends it; a value the server does not have
// (sNOTFOUND) is left out.
KIV_RETCODE appendOption(KIV_TFS_C hTFS, const KIV_CONFIG_OPT_KEY *row, PairText &out) {
    char *text = nullptr;
    KIV_RETCODE rc = _tfsGetOptionIntoString(hTFS, row->value, &text);
    if (rc == sOKAY)
        rc = out.add(row->name, text);
    else if (rc == sNOTFOUND)
        rc = sOKAY;
    if (text != nullptr) PSP_FREE_MEM(text, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE appendAll(KIV_TFS_C hTFS, PairText &out) {
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    if (table == nullptr) return eSYS_ERROR;
    for (uint32_t i = 0; i < count; ++i)
        if (listed(&table[i])) KIV_TRY(appendOption(hTFS, &table[i], out));
    return sOKAY;
}

KIV_RETCODE appendNamed(KIV_TFS_C hTFS, const char *keywords, PairText &out) {
    struct Ctx {
        KIV_TFS_C hTFS;
        PairText &out;
    } ctx{hTFS, out};
    return b_optionForEachKeyword(keywords, &ctx, [](void *p, const KIV_CONFIG_OPT_KEY *row) {
        const Ctx &c = *static_cast<const Ctx *>(p);
        return listed(row) ? appendOption(c.hTFS, row, c.out) : sOKAY;
    });
}

// eTFS_INVHANDLE for a handle that is no server, eTFS_NOTINITIALIZED for
// one that is being shut down.
KIV_RETCODE checkServer(KIV_TFS_C hTFS) {
    const auto *s = reinterpret_cast<const DB_TFST *>(hTFS);
    if (!validateTFS(s)) return eTFS_INVHANDLE;
    if (s->global_sem == PSP_SEM_INVALID) return eTFS_NOTINITIALIZED;
    return sOKAY;
}

} // namespace

KIV_RETCODE _tfsGetOptionIntoString(KIV_TFS_C hTFS, KIV_OPTS option, char **str) {
    if (str == nullptr) return eINVNULLARG;
    *str = nullptr;
    const auto *s = reinterpret_cast<const DB_TFST *>(hTFS);
    KIV_ASSERT(validateTFS(s));
    const ServerOption *o = findOption(option);
    if (o == nullptr) return eINVOPTION;
    OptionValue v{};
    o->read(*s, v);
    return b_optionBufferIntoString(option, &v, str, PSP_TAG_THREAD);
}

KIV_RETCODE txt_getOption(KIV_TFS_C pTFS, const char *optString, char *valueString, size_t bytesIn, size_t *bytesOut) {
    KIV_TRY(checkServer(pTFS));
    if (optString == nullptr) return eINVNULLARG;
    if (valueString == nullptr && bytesOut == nullptr) return eINVNULLARG; // a size query with nowhere to answer
    uint32_t count = 0;
    const KIV_CONFIG_OPT_KEY *table = b_optionGetConfigTable(&count);
    if (table == nullptr) return eSYS_ERROR;
    const KIV_CONFIG_OPT_KEY *row = nullptr;
    KIV_TRY(b_optionGetKey(optString, table, count, &row));
    char *text = nullptr;
    KIV_TRY(_tfsGetOptionIntoString(pTFS, row->value, &text));
    KIV_ASSERT(text != nullptr);
    // The value alone, whatever the buffer held; a buffer too small is left
    // as it was.
    const size_t need = std::strlen(text) + 1;
    KIV_RETCODE rc = sOKAY;
    if (valueString != nullptr) {
        if (bytesIn >= need)
            std::memcpy(valueString, text, need);
        else
            rc = sTRUNCATE;
    }
    if (bytesOut != nullptr) *bytesOut = need;
    PSP_FREE_MEM(text, PSP_TAG_THREAD);
    return rc;
}

KIV_RETCODE txt_getOptions(KIV_TFS_C pTFS, const char *keywords, char *valueString, size_t bytesIn, size_t *bytesOut) {
    KIV_TRY(checkServer(pTFS));
    const bool sizing = valueString == nullptr || bytesIn == 0;
    if (sizing && bytesOut == nullptr) return eINVNULLARG;
    PairText out(valueString, bytesIn);
    const KIV_RETCODE rc = keywords == nullptr ? appendAll(pTFS, out) : appendNamed(pTFS, keywords, out);
    if (bytesOut != nullptr) *bytesOut = out.size();
    return rc;
}

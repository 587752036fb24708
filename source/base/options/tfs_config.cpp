// tfs_config.cpp - the typed options of a file server (see tfs_config.h).
#include "base/options/tfs_config.h"

#include "base/options/config_int.h"
#include "psp/psp.h"

using namespace kiv::opt;

namespace {

// Fills, changes, copies and frees the typed option record of a file server. A key read from an
// option string enters through b_optionProcessTFSConfigKeyValue, which picks the field by the
// row's value and passes flags, the type and the type of service on to the same setters that C
// callers use. The record is plain memory without a constructor, so b_optionInitializeTFS or
// b_optionCopyTFSConfig has to fill it before a setter or the applier touches it. Range checks sit
// in the setters, so both routes refuse the same values.
constexpr uint32_t kDefaultTransports = TX_TCP_INT | TX_SHM_INT;

// Maps every value other than KIV_FALSE to KIV_TRUE, so stored flags have just two values and can
// be compared with either constant.
KIV_BOOL_T normal(KIV_BOOL_T on) { return on != KIV_FALSE ? KIV_TRUE : KIV_FALSE; }

KIV_RETCODE setBit(KIV_TFS_CONFIGURATION *config, uint32_t bit, KIV_BOOL_T on) {
    // Either flag value is acceptable, so without a record there is nothing to refuse.
    if (config == nullptr) return sOKAY;
    // Touches the given bit alone: with both transports set, turning TX_TCP_INT off leaves
    // TX_SHM_INT in place.
    if (on != KIV_FALSE)
        config->transportBitmap |= bit;
    else
        config->transportBitmap &= ~bit;
    return sOKAY;
}

KIV_RETCODE setText(char **field, char *text, PSP_MEMTAG tag) {
    // With no field the text is neither stored nor freed, yet the result is still sOKAY, so the
    // caller cannot tell from the code that it still owns the text.
    if (field != nullptr) replaceText(field, text, tag);
    return sOKAY;
}

} // namespace

extern "C" {

// Overwrites the text pointers without freeing them, so run it on a fresh record; on a filled one
// the texts would be lost. The null pointers matter later, because the text setters free whatever
// the field held before.
KIV_EXPORT void b_optionInitializeTFS(KIV_TFS_CONFIGURATION *config) {
    if (config == nullptr) return;
    config->rd_only = KIV_FALSE;
    config->no_disk = KIV_FALSE;
    config->verbose = KIV_FALSE;
    config->tos = 0;
    config->ka_on = 0;
    config->logfile = nullptr;
    config->stdout_file = nullptr;
    config->name = nullptr;
    config->docroot = nullptr;
    config->transportBitmap = kDefaultTransports;
    config->type = TFS_TYPE_DEFAULT;
    config->start_listener = KIV_FALSE;
}

KIV_RETCODE b_configSetReadonly(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    if (config != nullptr) config->rd_only = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetDiskless(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    if (config != nullptr) config->no_disk = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetVerbose(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    if (config != nullptr) config->verbose = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetListen(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    if (config != nullptr) config->start_listener = normal(on);
    return sOKAY;
}

KIV_RETCODE b_configSetKeepAliveOn(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    // ka_on is an integer rather than a KIV_BOOL_T, hence the explicit 1 or 0 instead of normal().
    if (config != nullptr) config->ka_on = on != KIV_FALSE ? 1 : 0;
    return sOKAY;
}

KIV_RETCODE b_configSetTOS(KIV_TFS_CONFIGURATION *config, int32_t tos) {
    // Checked before the record, so a call with a null config still validates: 255 passes, 256 and
    // -1 are refused.
    if (tos < 0 || tos > 255) return eINVOPTIONVALUE;
    if (config != nullptr) config->tos = tos;
    return sOKAY;
}

KIV_RETCODE b_configSetTCP(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) { return setBit(config, TX_TCP_INT, on); }

KIV_RETCODE b_configSetSharedMemory(KIV_TFS_CONFIGURATION *config, KIV_BOOL_T on) {
    return setBit(config, TX_SHM_INT, on);
}

KIV_RETCODE b_configSetTFSType(KIV_TFS_CONFIGURATION *config, TFS_TYPE type) {
    // Relies on the order of the enumeration, with TFS_TYPE_EMBED lowest and TFS_TYPE_DEFAULT
    // highest; a kind added outside these two would be refused.
    if (type < TFS_TYPE_EMBED || type > TFS_TYPE_DEFAULT) return eINVOPTIONVALUE;
    if (config != nullptr) config->type = type;
    return sOKAY;
}

KIV_RETCODE b_optionGetTFSTypeFromString(const char *text, TFS_TYPE *type) {
    if (text == nullptr || type == nullptr) return eINVNULLARG;
    // *type is written only when a word matches, so a refused word leaves the caller's value
    // alone.
    if (equalNoCase(text, "EMBED"))
        *type = TFS_TYPE_EMBED;
    else if (equalNoCase(text, "REMOTE"))
        *type = TFS_TYPE_REMOTE;
    else if (equalNoCase(text, "HYBRID"))
        *type = TFS_TYPE_HYBRID;
    else if (equalNoCase(text, "DEFAULT"))
        *type = TFS_TYPE_DEFAULT;
    else
        return eINVOPTIONVALUE;
    return sOKAY;
}

KIV_RETCODE b_configSetTFSTypeFromString(KIV_TFS_CONFIGURATION *config, const char *text) {
    TFS_TYPE type = TFS_TYPE_DEFAULT;
    // The word is parsed into a local first, so a bad one returns here before the record is
    // touched.
    KIV_TRY(b_optionGetTFSTypeFromString(text, &type));
    return b_configSetTFSType(config, type);
}

KIV_RETCODE b_configSetDocroot(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    // The address is formed only for a real record; a null config becomes the null field that
    // setText ignores.
    return setText(config != nullptr ? &config->docroot : nullptr, text, tag);
}

KIV_RETCODE b_configSetLogFile(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    return setText(config != nullptr ? &config->logfile : nullptr, text, tag);
}

KIV_RETCODE b_configSetName(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    return setText(config != nullptr ? &config->name : nullptr, text, tag);
}

KIV_RETCODE b_configSetStdoutFile(KIV_TFS_CONFIGURATION *config, char *text, PSP_MEMTAG tag) {
    return setText(config != nullptr ? &config->stdout_file : nullptr, text, tag);
}

KIV_EXPORT KIV_RETCODE b_optionProcessTFSConfigKeyValue(KIV_TFS_CONFIGURATION *config, B_KEYVALUE kv,
                                                        const KIV_CONFIG_OPT_KEY *row, PSP_MEMTAG tag) {
    if (config == nullptr || kv == nullptr || row == nullptr) return eINVNULLARG;
    // A row of another class stops here; a row of this class without a case below ends in the
    // default branch with the same code.
    if (!ofClass(row, KIV_OPT_CLASS_TFS)) return eINVOPTION;
    const char *key = row->name;
    // A text the configuration keeps; an empty value removes it.
    auto text = [&](char **field) {
        return applyText(
            kv, key, tag,
            [&](char *t, bool *kept) {
                // The record takes over t itself instead of a copy, and *kept reports that, so
                // ownership moves exactly once.
                replaceText(field, t, tag);
                *kept = true;
                return sOKAY;
            },
            [&] { freeText(field, tag); });
    };
    // A flag with its setter and the value of an empty text.
    auto flag = [&](KIV_RETCODE (*set)(KIV_TFS_CONFIGURATION *, KIV_BOOL_T), KIV_BOOL_T whenEmpty) {
        // An empty text runs the same setter with whenEmpty, so a default is stored just as a
        // given value would be.
        return applyTyped<KIV_BOOL_T>(
            readBoolean(kv, key), [&](KIV_BOOL_T v) { return set(config, v); },
            [&] {
                (void)set(config, whenEmpty); /* flag setters cannot fail */
            });
    };
    switch (row->value) {
        case KIV_OPT_TFS_TYPE:
            return applyText(
                kv, key, tag,
                [&](char *t, bool *kept) {
                    *kept = false;
                    // The word is only parsed, never stored, which is why *kept is false here,
                    // unlike for the texts.
                    return b_configSetTFSTypeFromString(config, t);
                },
                [&] { config->type = TFS_TYPE_DEFAULT; });
        case KIV_OPT_DOCROOT:
            return text(&config->docroot);
        case KIV_OPT_NAME:
            return text(&config->name);
        case KIV_OPT_LOGFILE:
            return text(&config->logfile);
        case KIV_OPT_STDOUT_FILE:
            return text(&config->stdout_file);
        case KIV_OPT_LISTEN:
            return flag(b_configSetListen, KIV_FALSE);
        case KIV_OPT_READONLY:
            return flag(b_configSetReadonly, KIV_FALSE);
        case KIV_OPT_DISKLESS:
            return flag(b_configSetDiskless, KIV_FALSE);
        case KIV_OPT_VERBOSE:
            return flag(b_configSetVerbose, KIV_FALSE);
        // The transports default to on, as in kDefaultTransports, so "tcp=" sets TX_TCP_INT again
        // where "readonly=" clears its flag.
        case KIV_OPT_TCP:
            return flag(b_configSetTCP, KIV_TRUE);
        case KIV_OPT_SHAREDMEM:
            return flag(b_configSetSharedMemory, KIV_TRUE);
        case KIV_OPT_KEEP_ALIVE_ON:
            return flag(b_configSetKeepAliveOn, KIV_FALSE);
        case KIV_OPT_TOS:
            // The reader accepts any int32_t and the setter narrows it: "tos=300" is read as 300,
            // then refused, and the old value stays.
            return applyTyped<int32_t>(
                readInt32(kv, key), [&](int32_t v) { return b_configSetTOS(config, v); }, [&] { config->tos = 0; });
        default:
            return eINVOPTION;
    }
}

KIV_RETCODE b_optionCopyTFSConfig(KIV_TFS_CONFIGURATION *dest, const KIV_TFS_CONFIGURATION *src, PSP_MEMTAG tag) {
    if (dest == nullptr || src == nullptr) return eINVNULLARG;
    char *logfile = nullptr, *stdoutFile = nullptr, *name = nullptr;
    // All copies are made before the first write to dest, so running out of memory cannot leave it
    // half filled. The name is copied last, so on failure only the two texts before it can need
    // freeing.
    if (copyText(src->logfile, tag, &logfile) != sOKAY || copyText(src->stdout_file, tag, &stdoutFile) != sOKAY ||
        copyText(src->name, tag, &name) != sOKAY) {
        freeText(&logfile, tag);
        freeText(&stdoutFile, tag);
        return eNOMEMORY;
    }
    dest->rd_only = src->rd_only;
    dest->no_disk = src->no_disk;
    dest->verbose = src->verbose;
    dest->tos = 0;
    dest->keepalive = 0;
    dest->ka_on = 0;
    // The copies now belong to dest. Its former pointers are overwritten, not freed, so dest must
    // not own texts when the call is made.
    dest->logfile = logfile;
    dest->stdout_file = stdoutFile;
    dest->name = name;
    dest->docroot = nullptr;
    dest->transportBitmap = src->transportBitmap;
    dest->type = TFS_TYPE_EMBED;
    dest->start_listener = src->start_listener;
    return sOKAY;
}

// Frees the same three texts that b_optionCopyTFSConfig allocates; tag must be the one they were
// allocated on.
void b_optionCleanTFSConfig(KIV_TFS_CONFIGURATION *config, PSP_MEMTAG tag) {
    if (config == nullptr) return;
    freeText(&config->logfile, tag);
    freeText(&config->stdout_file, tag);
    freeText(&config->name, tag);
}

} // extern "C"

// libFuzzer target for the option walk of the file-server allocation
// (tfsAllocReadOptions, the part of kiv_kivAllocTFS before a server starts).
//
// Option strings reach the allocators from applications and from the JNI
// bridge, so any bytes may arrive. The input (cut at its first NUL byte, as
// a C caller would pass it) is walked as an option string. Properties that
// must hold for any bytes:
//   - the result is sOKAY or a failure code (never a warning, never a crash);
//   - on failure the output is zeroed; on success its tag holds every text,
//     the configuration names a server kind and an output file ("" for the
//     console), and every settings text reads as a string;
//   - releasing the walk leaves exactly the memory tags there were before:
//     nothing the walk made outlives it, on either path.
// No server is started, so no listener and no file is opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tfs/alloc/tfs_alloc.h"
#include "psp/memory/allocator.h"
#include "psp/psp.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("tfs_options_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

// Settings records are runs of text pointers, each NULL or a string.
template <class Record>
void checkTexts(const Record &r) {
    static_assert(sizeof(Record) % sizeof(char *) == 0);
    char *const *texts = reinterpret_cast<char *const *>(&r);
    for (size_t i = 0; i < sizeof(Record) / sizeof(char *); ++i)
        if (texts[i] != nullptr) check(strlen(texts[i]) < (1u << 20), "settings text");
}

bool allZero(const TFS_ALLOC_OPTIONS &o) {
    const auto *b = reinterpret_cast<const unsigned char *>(&o);
    for (size_t i = 0; i < sizeof o; ++i)
        if (b[i] != 0) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    const uint32_t tagsBefore = psp_liveTagCount();
    TFS_ALLOC_OPTIONS o;
    memset(&o, 0x5A, sizeof o);
    const KIV_RETCODE rc = tfsAllocReadOptions(text.c_str(), &o);
    check(rc <= 0, "a warning instead of a result");
    if (rc != sOKAY) {
        check(allZero(o), "output left set after a failure");
    } else {
        check(o.tag != nullptr, "tag");
        check(o.config.type >= TFS_TYPE_EMBED && o.config.type <= TFS_TYPE_DEFAULT, "server kind");
        check(o.config.stdout_file != nullptr, "standard-output file");
        const char *configTexts[] = {o.config.logfile, o.config.stdout_file, o.config.name, o.config.docroot};
        for (const char *t : configTexts)
            if (t != nullptr) check(strlen(t) <= text.size(), "configuration text");
        checkTexts(o.db_settings);
        checkTexts(o.db_tfs_settings);
        checkTexts(o.sql_settings);
        tfsAllocReleaseOptions(&o);
        check(allZero(o), "output left set after the release");
    }
    check(psp_liveTagCount() == tagsBefore, "a memory tag outlived the walk");
    return 0;
}

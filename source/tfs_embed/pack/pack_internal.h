/*
 * pack_internal.h - helpers shared by the sources of the pack layer.
 */
#ifndef KIV_TFS_PACK_INTERNAL_H
#define KIV_TFS_PACK_INTERNAL_H

#include "pack.h"
#include "psp.h"

namespace kiv::tfs {

/* A text on a memory tag, freed with its holder. */
class TagText {
public:
    TagText(char *s, PSP_MEMTAG tag) noexcept : s_(s), tag_(tag) {}
    ~TagText() {
        if (s_ != nullptr) psp_freeMem(s_, tag_, __FILE__, __LINE__);
    }
    TagText(const TagText &) = delete;
    TagText &operator=(const TagText &) = delete;
    const char *get() const noexcept { return s_; }

private:
    char *s_;
    PSP_MEMTAG tag_;
};

/* "<path>/p%08X.pack" on the layer's tag; NULL when out of memory. */
char *packFileName(const PACK *pack, KIV_PACK_ID id);

/* Writes the buffered tail of last_file_we_wrote_to (no sync). */
KIV_RETCODE writePending(PACK *pack);

/* Drops every reference the layer keeps to a file that is going away. */
void forgetFile(PACK *pack, const PACK_FILE *file);

} // namespace kiv::tfs

#endif /* KIV_TFS_PACK_INTERNAL_H */

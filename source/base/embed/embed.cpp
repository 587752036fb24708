// embed.cpp - writing, deleting and verifying the files a program carries
// inside itself (embed.h).
//
// Writing runs the chunks through the LZW decompressor, whose output callback
// opens the file at the beginning, gathers bytes in a 256-byte cache and
// writes and closes at the end. The decompressor is always finished, so the
// callback always closes the file; a file that did not come out whole is
// then removed, so that no half-written file passes for a good one.
#include "base/embed/embed.h"

#include <fcntl.h>

#include <cstring>

#include "base/options/keyvalue.h"
#include "base/codec/lzw.h"
#include "psp/psp.h"

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr size_t kReadBlock = 4096;

uint32_t foldHash(uint32_t hash, const uint8_t *bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] == kCarriageReturn) continue;
        hash = ((static_cast<uint32_t>(bytes[i]) * 2u) ^ hash) * 1220703125u;
    }
    return hash;
}

// Writes what the cache holds; false on a short write.
bool flushCache(EMBED_INFO *info) {
    const size_t n = info->off;
    info->off = 0;
    return n == 0 || psp_fileWrite(info->fh, info->cache, n) == n;
}

KIV_RETCODE writeFileByte(void *userData, LZOPERATION op, uint8_t byte) {
    auto *info = static_cast<EMBED_INFO *>(userData);
    switch (op) {
        case LZBEGIN:
            info->off = 0;
            info->fh = psp_fileOpen(info->filename, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, info->xflags);
            return info->fh != nullptr ? sOKAY : ePSP_FAILURE;
        case LZBYTE:
            if (info->off == EMBED_CACHE_SIZE && !flushCache(info)) return ePSP_FAILURE;
            info->cache[info->off++] = byte;
            return sOKAY;
        case LZEND: {
            const bool written = flushCache(info);
            psp_fileClose(info->fh);
            info->fh = nullptr;
            return written ? sOKAY : ePSP_FAILURE;
        }
    }
    return eINVARG;
}

KIV_RETCODE createFile(const char *path, const uint8_t *const *content, uint32_t size, uint32_t xflags) {
    EMBED_INFO info{};
    info.filename = path;
    info.xflags = xflags;
    LZCTX lz = nullptr;
    KIV_TRY(b_lzStart(&info, writeFileByte, &lz));
    KIV_RETCODE rc = sOKAY;
    for (uint32_t done = 0, chunk = 0; rc == sOKAY && done < size; done += EMBED_CHUNK_SIZE, ++chunk) {
        const uint32_t n = size - done < EMBED_CHUNK_SIZE ? size - done : EMBED_CHUNK_SIZE;
        rc = b_lzDecompressChunk(lz, content[chunk], n);
    }
    const KIV_RETCODE finished = b_lzFinish(lz); // closes the file in every case
    if (rc == sOKAY) rc = finished;
    if (rc != sOKAY) (void)psp_fileRemoveEx(path, xflags); // the failure that counts is rc
    return rc;
}

KIV_RETCODE verifyFile(const char *path, uint32_t expected, uint32_t xflags) {
    PSP_FH fh = psp_fileOpen(path, O_RDONLY | O_CLOEXEC, xflags);
    if (fh == nullptr) return ePSP_FAILURE;
    uint8_t block[kReadBlock];
    uint32_t hash = 1;
    KIV_RETCODE rc = sOKAY;
    for (;;) {
        size_t n = 0;
        if (fh->fcns->read(fh->handle, block, sizeof block, &n) != sOKAY) {
            rc = ePSP_FAILURE;
            break;
        }
        if (n == 0) break;
        hash = foldHash(hash, block, n);
    }
    psp_fileClose(fh);
    if (rc != sOKAY) return rc;
    return hash == expected ? sOKAY : eEMBED_CONTENT_MISMATCH;
}

// A path on the calling thread's tag, freed with the object.
class ThreadText {
  public:
    explicit ThreadText(char *text) : text_(text) {}
    ~ThreadText() {
        if (text_ != nullptr) PSP_FREE_MEM(text_, PSP_TAG_THREAD);
    }
    ThreadText(const ThreadText &) = delete;
    ThreadText &operator=(const ThreadText &) = delete;
    char *get() const { return text_; }

  private:
    char *text_;
};

} // namespace

extern "C" {

KIV_RETCODE b_embed_file(const char *filename, const uint8_t *const *content, uint32_t size, uint32_t hash,
                         B_EMBED_COMMAND command, const char *nameSpace, uint32_t xflags) {
    if (command != EMBED_CREATE && command != EMBED_DELETE && command != EMBED_VERIFY) return eEMBED_UNKNOWN_COMMAND;
    if (filename == nullptr || (command == EMBED_CREATE && content == nullptr && size > 0)) return eINVNULLARG;
    const char *space = nameSpace != nullptr ? nameSpace : "";
    ThreadText path(psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "%s%s", space, filename));
    if (path.get() == nullptr) return eNOMEMORY;
    // The directory part: the name space up to its last '/' or '\'.
    size_t dirLength = 0;
    for (size_t i = 0; space[i] != '\0'; ++i)
        if (space[i] == '/' || space[i] == '\\') dirLength = i;
    ThreadText dir(dirLength > 0 && xflags == 0
                       ? psp_makeStrVA(__FILE__, __LINE__, PSP_TAG_THREAD, "%.*s", static_cast<int>(dirLength), space)
                       : nullptr);
    if (dirLength > 0 && xflags == 0 && dir.get() == nullptr) return eNOMEMORY;

    switch (command) {
        case EMBED_CREATE:
            // It may exist already; when it cannot be made, opening the file fails.
            if (dir.get() != nullptr) (void)psp_dirCreate(dir.get());
            return createFile(path.get(), content, size, xflags);
        case EMBED_DELETE:
            // Deleting what is not there is no failure.
            (void)psp_fileRemoveEx(path.get(), xflags);
            if (dir.get() != nullptr) (void)psp_dirRemove(dir.get()); // kept when other files are in it
            return sOKAY;
        case EMBED_VERIFY:
            return verifyFile(path.get(), hash, xflags);
    }
    return eEMBED_UNKNOWN_COMMAND;
}

KIV_RETCODE b_embed_fileGetOpts(const char *options, EMBED_PARAMS *params) {
    if (params == nullptr) return eINVNULLARG;
    params->tfs = nullptr;
    B_KEYVALUE kv = nullptr;
    KIV_TRY(b_keyvalueCreate(options, KIV_FALSE, &kv));
    char *tfs = nullptr;
    KIV_RETCODE rc = b_keyvalueGetValueString(kv, "tfs", PSP_TAG_THREAD, &tfs);
    (void)b_keyvalueDestroy(kv); // always 0
    if (rc == sNOTFOUND || rc == sKVNOVALUE) return sOKAY;
    if (rc != sOKAY) return rc;
    params->tfs = tfs;
    return sOKAY;
}

} // extern "C"

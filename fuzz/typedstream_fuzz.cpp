// typedstream_fuzz.cpp - libFuzzer target for the buffered typed input stream.
//
// The input holds a small program of reads (fields, strings into caller
// buffers and into a tag, skips, resets) and the bytes of the stream, which a
// read function hands out in chunks of varying size, sometimes none at all.
// A model that knows the raw bytes checks every value read, every string
// length and truncation, the position of the stream after each read, and
// that every failure has its cause.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psp/psp.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// The delivering end of the stream. Its pos counts bytes handed over, so it runs ahead of
// Model::pos by whatever the stream still holds in its buffer.
struct Feed {
    const uint8_t *data;
    size_t size;
    size_t pos;
    uint32_t seed;
    bool allowEmpty;
    bool lastWasEmpty;

    // Steps a linear congruential generator, so one seed always replays the same chunk sizes. The
    // pick comes from the upper 16 bits because the low bits of such a generator repeat after
    // short periods. Picks 1 to 9 are sizes themselves; pick 0 gives an empty delivery, or one
    // byte when those are not allowed.
    uint32_t nextChunk() {
        seed = seed * 1103515245u + 12345u;
        uint32_t pick = (seed >> 16) % 12;
        if (pick == 0) return allowEmpty ? 0 : 1;
        if (pick <= 9) return pick;
        return pick == 10 ? 4096 : 100000; // more than the stream asks for
    }

    // The chunk is cut first to the room offered and then to the bytes left, so the copy stays
    // inside both buffers. At the end of the data it fails before drawing a chunk, leaving *count
    // and lastWasEmpty as they were.
    static KIV_RETCODE read(void *ctx, void *buf, uint32_t cap, uint32_t *count, uint32_t timeout) {
        auto *f = static_cast<Feed *>(ctx);
        check(timeout == 0);
        if (f->pos == f->size) return eTX_NETREAD;
        size_t n = f->nextChunk();
        if (n > cap) n = cap;
        if (n > f->size - f->pos) n = f->size - f->pos;
        std::memcpy(buf, f->data + f->pos, n);
        f->pos += n;
        f->lastWasEmpty = n == 0;
        *count = static_cast<uint32_t>(n);
        return sOKAY;
    }
};

struct Model {
    const uint8_t *data;
    size_t size;
    size_t pos; // bytes the stream has consumed
    bool swap;

    // The sum is 64 bits wide, so a announced length near 4 GB plus its 4-byte prefix does not
    // wrap and pass as available.
    bool has(uint64_t n) const { return pos + n <= size; }
    // Reads n bytes as an unsigned number without depending on the host's byte order; the caller
    // must have checked has() first. Bytes 01 02 give 0x0102 with swap set and 0x0201 without.
    uint64_t number(size_t at, size_t n) const {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = data[at + (swap ? i : n - 1 - i)];
            v = (v << 8) | b;
        }
        return v;
    }
};

// A failed read is fine only when the bytes really were not there, or the
// read function delivered nothing.
bool failureExplained(KIV_RETCODE rc, const Model &m, const Feed &f, uint64_t need) {
    if (rc == eEOD) return f.lastWasEmpty;
    // Called before the model advances, so has() still counts from the start of the failed read.
    // The feed must also be drained, as a stream may not give up while bytes are left to fetch.
    if (rc == eTX_NETREAD) return f.pos == f.size && !m.has(need);
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (psp_init() != sOKAY) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const size_t nops = data[1] % 48;
    const uint8_t seed = data[2];
    // Three header bytes, three bytes per operation, then the stream. With data[1] = 50 there are
    // 50 % 48 = 2 operations and the stream starts at byte 9.
    size_t progLen = 3 + nops * 3;
    if (progLen > size) return 0;
    const uint8_t *prog = data + 3;

    Feed feed{data + progLen, size - progLen, 0, seed, (flags & 2) != 0, false};
    Model model{feed.data, feed.size, 0, (flags & 1) != 0};
    PSP_INPUTBUFF in = nullptr;
    if (psp_inputBuffCreate(&Feed::read, &feed, model.swap ? 1 : 0, &in) != sOKAY) return 0;
    PSP_MEMTAG tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    check(tag != nullptr);
    std::vector<char> buf(70000);

    for (size_t i = 0; i < nops; ++i) {
        const uint8_t op = prog[3 * i] % 10;
        // The low bit of the 16-bit argument selects a skipping read with a null destination; the
        // upper 15 bits serve as a size where one is needed.
        const auto arg = static_cast<uint32_t>(prog[3 * i + 1] | (prog[3 * i + 2] << 8));
        const bool skip = (arg & 1) != 0;
        KIV_RETCODE rc = sOKAY;
        uint64_t need = 0;
        uint64_t got = 0;
        bool gotValue = false;
        switch (op) {
            case 0: {
                char c = 0;
                need = 1;
                rc = psp_inputBuffGetChar(in, skip ? nullptr : &c);
                // Going through the unsigned type keeps a negative value from sign-extending to 64
                // bits: byte FF must compare as 255.
                got = static_cast<uint8_t>(c);
                gotValue = !skip;
                break;
            }
            case 1: {
                int16_t v = 0;
                need = 2;
                rc = psp_inputBuffGetInt16(in, skip ? nullptr : &v);
                got = static_cast<uint16_t>(v);
                gotValue = !skip;
                break;
            }
            case 2: {
                int32_t v = 0;
                need = 4;
                rc = psp_inputBuffGetInt32(in, skip ? nullptr : &v);
                got = static_cast<uint32_t>(v);
                gotValue = !skip;
                break;
            }
            case 3: {
                int64_t v = 0;
                need = 8;
                rc = psp_inputBuffGetInt64(in, skip ? nullptr : &v);
                got = static_cast<uint64_t>(v);
                gotValue = !skip;
                break;
            }
            case 4: {
                float v = 0;
                uint32_t bits = 0;
                need = 4;
                rc = psp_inputBuffGetFloat32(in, skip ? nullptr : &v);
                // Floating-point values are compared by their bits, since a NaN would not equal
                // itself.
                std::memcpy(&bits, &v, 4);
                got = bits;
                gotValue = !skip;
                break;
            }
            case 5: {
                double v = 0;
                need = 8;
                rc = psp_inputBuffGetFloat64(in, skip ? nullptr : &v);
                std::memcpy(&got, &v, 8);
                gotValue = !skip;
                break;
            }
            case 6: {
                uint32_t n = arg >> 1; // up to 32,767: several refills
                need = n;
                rc = psp_inputBuffGetBytes(in, skip ? nullptr : buf.data(), n);
                if (rc == sOKAY && !skip) check(n == 0 || std::memcmp(buf.data(), model.data + model.pos, n) == 0);
                break;
            }
            case 7: {
                uint32_t cap = (arg >> 1) % 300;
                char *dest = skip ? nullptr : buf.data();
                rc = psp_inputBuffGetStringWithLength(in, dest, cap);
                // A buffer of size 0 has no room for the terminator. need stays 0, so the checks
                // after the switch also prove that the refused call consumed nothing.
                if (dest != nullptr && cap == 0) {
                    check(rc == eINVFCNARG);
                    rc = sOKAY; // nothing read
                    break;
                }
                if (!model.has(4)) {
                    need = 4;
                    break;
                }
                uint64_t len = model.number(model.pos, 4);
                bool isNull = len == PSP_BUFF_NULL_STRING;
                need = 4 + (isNull ? 0 : len);
                if (rc != sOKAY && rc != eTX_TRUNCATED) break;
                check(model.has(need));
                // Leaving here for a skipped string also keeps cap - 1 below from wrapping when
                // cap is 0.
                if (dest == nullptr) {
                    check(rc == sOKAY);
                    break;
                }
                // With cap 5 and a text of 10 bytes, keep is 4 and the result must be
                // eTX_TRUNCATED; need is still 14, because the cut-off rest is consumed too. A cap
                // of 11 just fits.
                uint64_t keep = isNull ? 0 : (len < cap - 1 ? len : cap - 1);
                check(rc == (keep < len && !isNull ? eTX_TRUNCATED : sOKAY));
                check(std::memcmp(dest, model.data + model.pos + 4, keep) == 0 && dest[keep] == '\0');
                rc = sOKAY;
                break;
            }
            case 8: {
                // A marker that is neither null nor a real string, so a null string has to be
                // stored by the call to pass the check below.
                char *s = reinterpret_cast<char *>(1);
                rc = psp_inputBuffGetString(in, skip ? nullptr : &s, tag);
                if (!model.has(4)) {
                    need = 4;
                    if (!skip && rc != sOKAY) check(s == reinterpret_cast<char *>(1) || s == nullptr);
                    break;
                }
                uint64_t len = model.number(model.pos, 4);
                bool isNull = len == PSP_BUFF_NULL_STRING;
                need = 4 + (isNull ? 0 : len);
                if (rc != sOKAY) break;
                check(model.has(need));
                if (skip) break;
                if (isNull) {
                    check(s == nullptr);
                } else {
                    check(s != nullptr && std::memcmp(s, model.data + model.pos + 4, len) == 0 && s[len] == '\0');
                    psp_freeMem(s, tag, __FILE__, __LINE__);
                }
                break;
            }
            default:
                psp_inputBuffReset(in);
                model.pos = feed.pos; // what was read ahead is gone
                break;
        }
        if (rc != sOKAY) {
            check(failureExplained(rc, model, feed, need));
            break; // the model does not follow a stream past a failed read
        }
        // Catches a read that claims success without enough bytes, and must come before number(),
        // which would otherwise read past the input.
        check(model.has(need));
        if (gotValue) check(got == model.number(model.pos, need));
        model.pos += need;
        // The stream stands exactly after the bytes consumed so far.
        check(feed.pos - (in->len - in->pos) == model.pos);
    }

    PSP_FREE_TAG(tag);
    psp_inputBuffDestroy(in);
    return 0;
}

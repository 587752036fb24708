// decoder_fuzz.cpp - libFuzzer target for the decoder object.
//
// The input is a short program and the bytes it decodes: byte 0 gives the
// number of program bytes that follow, the rest is the stored data. Each
// program step names a decode (every scalar type, strings, raw bytes, both
// array forms of every element type) and, where one is needed, a size. The
// program runs twice in lockstep: over a byte buffer that refers to the
// data (the decoder knows what remains) and over a plain reader without a
// bulk form (it does not). Checked:
//  - nothing is read past the data or written past an output (AddressSanitizer
//    sees both: the data, strings and arrays are exact-sized blocks);
//  - both runs agree; where they differ, the byte buffer's run refused early
//    with eDBCORRUPTED and the plain run failed too;
//  - a decoded scalar or string encodes back to exactly the bytes it took;
//  - every block the decoder took from the tag is returned on failure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "psp/psp.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos;

    static KIV_RETCODE get(KIV_INPUT_CTX ctx, uint32_t *unit) {
        auto *r = static_cast<Reader *>(ctx);
        if (r->pos == r->size) return eEOD;
        *unit = r->data[r->pos++];
        return sOKAY;
    }
};

struct Run {
    B_DECODER dec;
    size_t (*position)(const Run &);
    KIV_BUFFER *buf;
    Reader *reader;
};

size_t bufferPos(const Run &r) { return r.buf->pos; }
size_t readerPos(const Run &r) { return r.reader->pos; }

PSP_MEMTAG g_tag;    // what the decoders allocate from, watched for leaks
PSP_MEMTAG g_outTag; // the re-encoding buffer's own
B_ENCODER g_enc;
KIV_BUFFER g_out;

// The bytes a decoded value took must be what the encoder writes for it.
void checkReencodes(const uint8_t *taken, size_t n) {
    check(g_out.len == n);
    check(n == 0 || memcmp(g_out.data.u8, taken, n) == 0);
}

template <class T>
struct Scalar;
#define KIV_SCALAR(T, Dec, Enc)                                                                                        \
    template <>                                                                                                        \
    struct Scalar<T> {                                                                                                 \
        static KIV_RETCODE decode(B_DECODER d, T *v) { return Dec(d, v); }                                             \
        static KIV_RETCODE encode(B_ENCODER e, T v) { return Enc(e, v); }                                              \
        static KIV_RETCODE decodeArray(B_DECODER d, uint32_t n, T **p, PSP_MEMTAG t) {                                 \
            return Dec##Array(d, n, p, t);                                                                             \
        }                                                                                                              \
        static KIV_RETCODE decodeArrayBuffer(B_DECODER d, uint32_t n, T *p) { return Dec##ArrayBuffer(d, n, p); }      \
    };
KIV_SCALAR(uint8_t, b_decoderDecodeUint8, b_encoderEncodeUint8)
KIV_SCALAR(uint16_t, b_decoderDecodeUint16, b_encoderEncodeUint16)
KIV_SCALAR(uint32_t, b_decoderDecodeUint32, b_encoderEncodeUint32)
KIV_SCALAR(uint64_t, b_decoderDecodeUint64, b_encoderEncodeUint64)
KIV_SCALAR(int8_t, b_decoderDecodeInt8, b_encoderEncodeInt8)
KIV_SCALAR(int16_t, b_decoderDecodeInt16, b_encoderEncodeInt16)
KIV_SCALAR(int32_t, b_decoderDecodeInt32, b_encoderEncodeInt32)
KIV_SCALAR(int64_t, b_decoderDecodeInt64, b_encoderEncodeInt64)
KIV_SCALAR(float, b_decoderDecodeFloat, b_encoderEncodeFloat)
KIV_SCALAR(double, b_decoderDecodeDouble, b_encoderEncodeDouble)
#undef KIV_SCALAR

// One step's results from both runs.
struct Outcome {
    KIV_RETCODE rc[2];
    bool same; // the outputs agree (checked only when both succeeded)
};

template <class T>
Outcome stepScalar(Run (&runs)[2], const uint8_t *data) {
    Outcome o{};
    T v[2];
    memset(v, 0x5A, sizeof v);
    size_t before[2];
    for (int i = 0; i < 2; ++i) {
        before[i] = runs[i].position(runs[i]);
        o.rc[i] = Scalar<T>::decode(runs[i].dec, &v[i]);
    }
    o.same = memcmp(&v[0], &v[1], sizeof(T)) == 0;
    if (o.rc[0] == sOKAY) {
        b_buffReset(&g_out);
        check(Scalar<T>::encode(g_enc, v[0]) == sOKAY);
        checkReencodes(data + before[0], runs[0].position(runs[0]) - before[0]);
    }
    // A failed decode leaves its output alone.
    T untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    for (int i = 0; i < 2; ++i) check(o.rc[i] == sOKAY || memcmp(&v[i], &untouched, sizeof(T)) == 0);
    return o;
}

template <class T>
Outcome stepArray(Run (&runs)[2], uint32_t n, bool fresh) {
    Outcome o{};
    T *arr[2] = {nullptr, nullptr};
    PSP_TAG_MEM_INFO before{};
    check(psp_getTagMemInfo(g_tag, &before) == sOKAY);
    for (int i = 0; i < 2; ++i) {
        if (fresh) {
            o.rc[i] = Scalar<T>::decodeArray(runs[i].dec, n, &arr[i], g_tag);
            check((o.rc[i] == sOKAY) == (arr[i] != nullptr));
        } else {
            // Exactly n elements, so a store past the end is an overflow.
            arr[i] = static_cast<T *>(malloc(n * sizeof(T)));
            if (n != 0) memset(arr[i], 0x33, n * sizeof(T));
            o.rc[i] = Scalar<T>::decodeArrayBuffer(runs[i].dec, n, arr[i]);
        }
    }
    o.same = o.rc[0] == sOKAY && o.rc[1] == sOKAY && (n == 0 || memcmp(arr[0], arr[1], n * sizeof(T)) == 0);
    for (int i = 0; i < 2; ++i) {
        if (fresh)
            psp_freeMem(arr[i], g_tag, __FILE__, __LINE__);
        else
            free(arr[i]);
    }
    PSP_TAG_MEM_INFO after{};
    check(psp_getTagMemInfo(g_tag, &after) == sOKAY);
    check(after.used.current == before.used.current);
    return o;
}

Outcome stepString(Run (&runs)[2], const uint8_t *data, int bounded, uint32_t room) {
    Outcome o{};
    char *str[2] = {nullptr, nullptr};
    uint32_t len[2] = {0, 0};
    size_t before[2];
    PSP_TAG_MEM_INFO mem{};
    check(psp_getTagMemInfo(g_tag, &mem) == sOKAY);
    for (int i = 0; i < 2; ++i) {
        before[i] = runs[i].position(runs[i]);
        if (bounded) {
            str[i] = static_cast<char *>(malloc(room));
            o.rc[i] = b_decoderDecodeStringToBuffN(runs[i].dec, str[i], room, &len[i]);
        } else {
            o.rc[i] = b_decoderDecodeString(runs[i].dec, &str[i], &len[i], g_tag);
        }
    }
    o.same = o.rc[0] == sOKAY && o.rc[1] == sOKAY && len[0] == len[1] && memcmp(str[0], str[1], len[0] + 1) == 0;
    if (o.rc[0] == sOKAY) {
        check(str[0][len[0]] == '\0');
        if (bounded) check(len[0] < room);
        b_buffReset(&g_out);
        check(psp_vintEncodeUIntmax(len[0], b_buffEmitByte, &g_out) == sOKAY);
        check(b_buffEmitBytesBulk(&g_out, str[0], len[0]) == sOKAY);
        checkReencodes(data + before[0], runs[0].position(runs[0]) - before[0]);
    }
    for (int i = 0; i < 2; ++i) {
        if (bounded)
            free(str[i]);
        else if (o.rc[i] == sOKAY)
            psp_freeMem(str[i], g_tag, __FILE__, __LINE__);
        else
            check(str[i] == nullptr);
    }
    PSP_TAG_MEM_INFO after{};
    check(psp_getTagMemInfo(g_tag, &after) == sOKAY);
    check(after.used.current == mem.used.current);
    return o;
}

Outcome stepBytes(Run (&runs)[2], uint32_t n) {
    Outcome o{};
    std::vector<uint8_t> out[2] = {std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    for (int i = 0; i < 2; ++i) o.rc[i] = b_decoderDecodeBytes(runs[i].dec, out[i].data(), n);
    o.same = out[0] == out[1];
    return o;
}

template <class T>
Outcome stepTyped(Run (&runs)[2], const uint8_t *data, int kind, uint32_t n) {
    switch (kind) {
        case 0:
            return stepScalar<T>(runs, data);
        case 1:
            return stepArray<T>(runs, n, true);
        default:
            return stepArray<T>(runs, n, false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static bool inited = [] {
        check(psp_init() == sOKAY);
        g_tag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        g_outTag = psp_createTagEx(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, __FILE__, __LINE__);
        b_buffInit(&g_out, g_outTag);
        check(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &g_out, g_outTag, &g_enc) == sOKAY);
        return true;
    }();
    (void)inited;
    if (size == 0) return 0;
    const size_t progLen = input[0] < size - 1 ? input[0] : size - 1;
    const uint8_t *prog = input + 1;
    // The stored bytes in a block of their own, so that reading one byte
    // past them is caught.
    const size_t dataLen = size - 1 - progLen;
    auto *data = static_cast<uint8_t *>(malloc(dataLen == 0 ? 1 : dataLen));
    if (dataLen != 0) memcpy(data, prog + progLen, dataLen);

    KIV_BUFFER buf;
    b_buffInit(&buf, g_tag);
    b_buffSetStatic(&buf, data, dataLen);
    Reader reader{data, dataLen, 0};
    Run runs[2] = {{nullptr, bufferPos, &buf, nullptr}, {nullptr, readerPos, nullptr, &reader}};
    check(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, g_tag, &runs[0].dec) == sOKAY);
    check(b_decoderCreate(Reader::get, nullptr, &reader, g_tag, &runs[1].dec) == sOKAY);

    for (size_t pc = 0; pc < progLen;) {
        const uint8_t op = prog[pc++];
        const uint32_t arg = pc < progLen ? prog[pc] : 0;
        const int kind = (op >> 4) % 3; // scalar, fresh array, array into a buffer
        Outcome o{};
        bool usedArg = kind != 0;
        switch (op & 15) {
            case 0:
                o = stepTyped<uint8_t>(runs, data, kind, arg);
                break;
            case 1:
                o = stepTyped<uint16_t>(runs, data, kind, arg);
                break;
            case 2:
                o = stepTyped<uint32_t>(runs, data, kind, arg);
                break;
            case 3:
                o = stepTyped<uint64_t>(runs, data, kind, arg);
                break;
            case 4:
                o = stepTyped<int8_t>(runs, data, kind, arg);
                break;
            case 5:
                o = stepTyped<int16_t>(runs, data, kind, arg);
                break;
            case 6:
                o = stepTyped<int32_t>(runs, data, kind, arg);
                break;
            case 7:
                o = stepTyped<int64_t>(runs, data, kind, arg);
                break;
            case 8:
                o = stepTyped<float>(runs, data, kind, arg);
                break;
            case 9:
                o = stepTyped<double>(runs, data, kind, arg);
                break;
            case 10:
                o = stepString(runs, data, 0, 0);
                usedArg = false;
                break;
            case 11:
                o = stepString(runs, data, 1, arg);
                usedArg = true;
                break;
            case 12:
                o = stepBytes(runs, arg);
                usedArg = true;
                break;
            default: {
                // Bulk reads exist only on the byte buffer's run; they move it
                // ahead of the other, so the program stops here.
                std::vector<uint8_t> out(arg + 1);
                size_t got = SIZE_MAX;
                const size_t left = kiv::buffUnread(&buf);
                KIV_RETCODE rc = b_decoderDecodeBytesBulk(runs[0].dec, arg, out.data(), &got);
                check(got == (arg < left ? arg : left));
                check(rc == (arg <= left ? sOKAY : eEOD));
                check(memcmp(out.data(), data + (dataLen - left), got) == 0);
                check(b_decoderDecodeBytesBulk(runs[1].dec, arg, out.data(), &got) == eNOTIMPLEMENTED);
                pc = progLen;
                continue;
            }
        }
        if (usedArg) ++pc;
        check(buf.pos <= buf.len);
        if (o.rc[0] == sOKAY) {
            // What the byte buffer's run decoded, the plain run decodes alike.
            check(o.rc[1] == sOKAY && o.same && buf.pos == reader.pos);
            continue;
        }
        // Refusals agree, except that knowing the input's end lets the byte
        // buffer's run call a claim too long corrupt where the plain run only
        // finds out by failing later.
        check(o.rc[1] != sOKAY);
        check(o.rc[0] == o.rc[1] || o.rc[0] == eDBCORRUPTED);
        break;
    }

    b_decoderDestroy(runs[0].dec);
    b_decoderDestroy(runs[1].dec);
    b_buffTerm(&buf);
    free(data);
    return 0;
}

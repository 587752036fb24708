// make_corpus.cpp - writes the seed corpora of the fuzz targets, one folder
// per target below the directory given (fuzz/corpus/<target>/): a few small
// valid inputs of each decoder or parser and a few malformed ones, named
// after what they hold.
//
// Compressed streams and item frames come from the engine's own encoders.
// Rows, nodes and column values are written here by hand in their compact
// form (small numbers are one-byte varints, signed ones zigzagged), so that a
// reader sees what each byte means; each is decoded and encoded again, must
// come back byte for byte (but for the few seeds that carry values the
// encoder leaves out), and is also written in the expanded form the encoder
// makes of it. A seed that does not hold stops the program.
//
// Run it when a format or a target's input layout changes, then review and
// commit the corpus:
//   build/asan/fuzz/kiv_fuzz_make_corpus fuzz/corpus
// It rewrites the files it names and leaves every other file alone, so
// inputs kept from crashes stay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/codec/base64.h"
#include "base/containers/buffer.h"
#include "base/codec/codec.h"
#include "base/stored/item_frame.h"
#include "base/stored/item_zero.h"
#include "base/codec/lzma.h"
#include "base/codec/lzw.h"
#include "base/stored/node_encoding.h"
#include "psp/psp.h"
#include "base/stored/row.h"
#include "base/schema/schema.h"
#include "stored_schemas.h"
#include "base/types/typeinfo.h"
#include "unpack_columns.h"
#include "value_catalog.h"
#include "kivbcd.h"
#include "sql/catalog/sys_text.h"
#include "sql/packet/stmt_packet.h"
#include "../tests/sql/packet/packet_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path g_root;
PSP_MEMTAG g_tag = nullptr;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "make_corpus: %s\n", what);
        std::exit(1);
    }
}

void write(const char *target, const std::string &name, const Bytes &bytes) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    require(out.good(), "cannot write a seed");
}

// A hand-written item must be exactly what the encoder writes for it.
void requireSame(const Bytes &encoded, const Bytes &written, const char *name) {
    if (encoded == written) return;
    std::fprintf(stderr, "make_corpus: %s is encoded as", name);
    for (uint8_t b : encoded) std::fprintf(stderr, " %u", b);
    std::fprintf(stderr, "\n");
    std::exit(1);
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The first n bytes.
Bytes cut(const Bytes &b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n < b.size() ? n : b.size()));
}

// An encoder writing into a byte buffer of the generator's tag.
struct Out {
    KIV_BUFFER buf;
    B_ENCODER enc = nullptr;
    Out() {
        b_buffInit(&buf, g_tag);
        require(b_encoderCreate(b_buffEmitByte, b_buffEmitBytesBulk, &buf, g_tag, &enc) == sOKAY, "encoder");
    }
    ~Out() {
        b_encoderDestroy(enc);
        b_buffTerm(&buf);
    }
    Bytes bytes() const { return Bytes(buf.data.u8, buf.data.u8 + buf.len); }
};

// A decoder over bytes of the caller's.
struct In {
    KIV_BUFFER buf;
    B_DECODER dec = nullptr;
    explicit In(const Bytes &b) {
        b_buffInit(&buf, g_tag);
        b_buffSetStatic(&buf, b.data(), b.size());
        require(b_decoderCreate(b_buffInputByte, b_buffInputBytesBulk, &buf, g_tag, &dec) == sOKAY, "decoder");
    }
    ~In() { b_decoderDestroy(dec); }
};

KIV_RETCODE collect(KIV_OUTPUT_CTX ctx, uint32_t unit) {
    static_cast<Bytes *>(ctx)->push_back(static_cast<uint8_t>(unit));
    return sOKAY;
}

Bytes vint(uintmax_t v) {
    Bytes b;
    require(psp_vintEncodeUIntmax(v, collect, &b) == sOKAY, "varint");
    return b;
}

// ---- text and byte-level decoders -------------------------------------------

void base64Seeds() {
    const std::string plain = "Rows, keys & blobs\n";
    KIV_BUFFER buf;
    b_buffInit(&buf, g_tag);
    require(b_base64EncodeToBuffer(reinterpret_cast<const uint8_t *>(plain.data()), plain.size(), &buf) == sOKAY,
            "base64");
    Bytes encoded(buf.data.u8, buf.data.u8 + buf.len);
    b_buffTerm(&buf);
    while (!encoded.empty() && encoded.back() == 0) encoded.pop_back();
    write("base64", "valid_text", encoded);
    write("base64", "valid_no_padding", text("TWFu"));
    write("base64", "valid_one_pad", text("TWE="));
    write("base64", "valid_two_pads", text("TQ=="));
    write("base64", "empty", {});
    write("base64", "bad_length", text("TWFuTW"));
    write("base64", "bad_character", text("TW!u"));
    write("base64", "pad_then_more", text("TQ==TWFu"));
    write("base64", "nul_inside", cat({text("TWFu"), {0}, text("TWFu")}));
}

void varintSeeds() {
    write("varint", "valid_one_byte", cat({vint(0), vint(1), vint(240)}));
    write("varint", "valid_two_three_bytes", cat({vint(241), vint(2287), vint(2288), vint(67823)}));
    write("varint", "valid_wide", cat({vint(67824), vint(0xFFFFFF), vint(0xFFFFFFFF), vint(0x100000000)}));
    write("varint", "valid_largest", vint(UINTMAX_MAX));
    write("varint", "first_byte_fb_to_ff", Bytes{0xFB, 0x01, 0xFF});
    write("varint", "nine_bytes_past_the_largest", Bytes{0xFA, 0xFE, 0xFE, 0xF7, 0xF7, 0xF7, 0xDF, 0xBF, 0x80});
    write("varint", "truncated", cut(vint(0x100000000), 2));
}

void uuidSeeds() {
    write("uuid", "valid_canonical", text("123e4567-e89b-12d3-a456-426614174000"));
    write("uuid", "valid_braces_upper", text("{123E4567-E89B-12D3-A456-426614174000}"));
    write("uuid", "valid_nil", text("00000000-0000-0000-0000-000000000000"));
    write("uuid", "short", text("123e4567-e89b-12d3-a456-42661417400"));
    write("uuid", "bad_digit", text("123e4567-e89b-12d3-a456-42661417400g"));
    write("uuid", "dash_misplaced", text("123e456-7e89b-12d3-a456-426614174000"));
    write("uuid", "unbalanced_brace", text("{123e4567-e89b-12d3-a456-426614174000"));
    write("uuid", "trailing_text", text("123e4567-e89b-12d3-a456-426614174000x"));
}

void convertEscapesSeeds() {
    write("convert_escapes", "date_time_timestamp",
          text("where d = {d '2024-02-05'} and t < {t '10:00:00'} or s = {ts '2024-02-05 10:00:00'}"));
    write("convert_escapes", "fn_oj_call", text("{call p({fn UCASE(x)})} {oj a left outer join b on a.x=b.x}"));
    write("convert_escapes", "escape_char", text("where a like 'x!_%' {escape '!'}"));
    write("convert_escapes", "long_form", text("--(*vendor(Any),product(Any) d '2024-02-05'*)-- -- x"));
    write("convert_escapes", "quoted_braces", text("'{d}' \"{x}\" a -- b --("));
    write("convert_escapes", "c_data_guard", text("c_data [a] st {x} c_data st"));
    write("convert_escapes", "refused_keyword", text("{D '2024-02-05'}"));
    write("convert_escapes", "refused_open_body", text("{fn f(x)*)-"));
    write("convert_escapes", "refused_long_prefix", text("--(*vendor(a),product b"));
}

void textparseSeeds() {
    const struct {
        const char *name;
        const char *text;
    } seeds[] = {
        {"decimal", "-12345.6700"},
        {"decimal_many_digits", "12345678901234567890.123456789012"},
        {"decimal_two_points", "1.2.3"},
        {"date_iso", "2024-02-29"},
        {"date_us", "02/29/2024"},
        {"date_no_such_day", "2023-02-29"},
        {"time", "23:59:59.999"},
        {"time_zone", "12:30:00+05:30"},
        {"timestamp", "2024-02-29 23:59:59.123456"},
        {"timestamp_zone", "1999-12-31 23:59:59-08:00"},
        {"zone", "-12:00"},
        {"empty", ""},
    };
    for (const auto &s : seeds) write("textparse", s.name, text(s.text));
}

// Byte 0: date format (bits 0-1: yyyy-mm-dd, mm-dd-yyyy, dd-mm-yyyy, none),
// separator (bits 2-3: '-', '/', '.', ' ') and binary room (bits 4-7).
void convertFromTextSeeds() {
    const struct {
        const char *name;
        uint8_t options;
        const char *text;
    } seeds[] = {
        {"integer", 0xF0, "-128"},
        {"fraction", 0xF0, "12.9"},
        {"exponent", 0xF0, "1.5e3"},
        {"exponent_out_of_range", 0xF0, "1e400x"},
        {"lone_sign", 0xF0, "-"},
        {"exponent_without_digits", 0xF0, "1e+"},
        {"beyond_64_bits", 0xF0, "18446744073709551616"},
        {"boolean_word", 0xF0, "Yes"},
        {"date_keyword", 0xF0, "DATE '2024-2-5'"},
        {"date_day_first", 0x06, "05/02/2024 10:00"},
        {"timestamp_zone", 0xF0, "2024-02-05 00:30:00+01:00"},
        {"time", 0xF0, "23:59:59.9999"},
        {"hex_binary_cut", 0x20, "0x0aFF1234"},
        {"hex_binary_odd", 0xF0, "abc"},
        {"uuid", 0xF0, "{123e4567-e89b-12d3-a456-426614174000}"},
        {"decimal", 0xF0, "-12345678901234567890.123456789012"},
    };
    for (const auto &s : seeds) write("convert_from_text", s.name, cat({{s.options}, text(s.text)}));
    write("convert_from_text", "embedded_nul", cat({{0xF0}, text("12"), {0}, text("34")}));
}

// Byte 0: room given to the bounded routines (low four bits).
void utf8Seeds() {
    write("utf8", "valid_ascii", cat({{5}, text("hello, world")}));
    write("utf8", "valid_multibyte",
          cat({{3},
               text("Gr\xC3\xBC\xC3\x9F"
                    "e \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80")}));
    write("utf8", "nul_inside", cat({{2}, text("a"), {0}, text("b\xC3\xA9")}));
    write("utf8", "overlong", cat({{7}, Bytes{0xC0, 0xAF, 0xE0, 0x80, 0xAF}}));
    write("utf8", "surrogate", cat({{1}, Bytes{'x', 0xED, 0xA0, 0x80, 'y'}}));
    write("utf8", "beyond_largest_code_point", cat({{4}, Bytes{0xF4, 0x90, 0x80, 0x80}}));
    write("utf8", "truncated_sequence", cat({{15}, text("ab"), Bytes{0xE2, 0x82}}));
    write("utf8", "stray_continuation", cat({{0}, Bytes{0x80, 'a', 0xBF}}));
}

Bytes utf16(const std::u16string &s, bool bigEndian) {
    Bytes b;
    for (char16_t u : s) {
        const auto hi = static_cast<uint8_t>(u >> 8), lo = static_cast<uint8_t>(u & 0xFF);
        b.push_back(bigEndian ? hi : lo);
        b.push_back(bigEndian ? lo : hi);
    }
    return b;
}

// Byte 0: the mark put in front (0 UTF-16LE, 1 UTF-16BE, 2 UTF-8, 3 none),
// bit 2 reads with pushback.
void utf16ReaderSeeds() {
    const std::u16string lines = u"one\ntwo \u00E9\r\nthree \U0001F600\n";
    write("utf16_reader", "le_lines", cat({{0}, utf16(lines, false)}));
    write("utf16_reader", "be_lines_pushback", cat({{5}, utf16(lines, true)}));
    write("utf16_reader", "le_lone_surrogates",
          cat({{0},
               utf16(u"a\xD800"
                     u"b\xDC00",
                     false)}));
    write("utf16_reader", "be_cut_pair", cat({{1}, utf16(u"x\xD83D", true)}));
    write("utf16_reader", "le_odd_byte", cat({{0}, utf16(u"ab", false), {0x41}}));
    write("utf16_reader", "utf8_marked", cat({{2}, text("h\xC3\xA9llo\nw\xC3\xB6rld\n")}));
    write("utf16_reader", "unmarked_pushback", cat({{7}, text("no mark\n\nlast line"), {0}, text("after nul")}));
}

// [flags][number of reads][chunk seed][reads: op, argument lo, hi][stream].
// Flags: bit 0 little-endian fields, bit 1 the read function may hand out
// nothing. Operations: 0 char, 1 int16, 2 int32, 3 int64, 4 float, 5 double,
// 6 bytes (argument / 2), 7 counted string into a buffer of (argument / 2) %
// 300, 8 counted string into the tag, 9 reset; argument bit 0 skips.
Bytes typedProgram(uint8_t flags, uint8_t seed, std::initializer_list<std::pair<uint8_t, uint16_t>> ops,
                   const Bytes &stream) {
    Bytes b{flags, static_cast<uint8_t>(ops.size()), seed};
    for (const auto &[op, arg] : ops) {
        b.push_back(op);
        b.push_back(static_cast<uint8_t>(arg & 0xFF));
        b.push_back(static_cast<uint8_t>(arg >> 8));
    }
    return cat({b, stream});
}

Bytes bigEndian(uint64_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

Bytes littleEndian(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

void typedstreamSeeds() {
    auto fields = [](bool little) {
        auto f = little ? littleEndian : bigEndian;
        return cat({{'K'},
                    f(0x1234, 2),
                    f(0xDEADBEEF, 4),
                    f(0x0102030405060708, 8),
                    f(0x3FC00000, 4) /* 1.5f */,
                    f(0xBFB999999999999A, 8) /* -0.1 */});
    };
    const std::initializer_list<std::pair<uint8_t, uint16_t>> everyField = {{0, 0}, {1, 0}, {2, 0},
                                                                            {3, 0}, {4, 0}, {5, 0}};
    write("typedstream", "fields_big_endian", typedProgram(0, 7, everyField, fields(false)));
    write("typedstream", "fields_little_endian_empty_reads", typedProgram(3, 200, everyField, fields(true)));
    write("typedstream", "fields_skipped", typedProgram(0, 1, {{1, 1}, {3, 1}, {0, 0}}, cat({fields(false)})));
    const Bytes strings = cat({bigEndian(5, 4), text("hello"), bigEndian(0xFFFFFFFF, 4), bigEndian(10, 4),
                               text("truncate m"), bigEndian(3, 4), text("tag")});
    write("typedstream", "strings", typedProgram(0, 3, {{7, 2 * 32}, {7, 2 * 32}, {7, 2 * 5}, {8, 0}}, strings));
    write("typedstream", "string_length_beyond_stream",
          typedProgram(0, 9, {{8, 0}}, cat({bigEndian(1000, 4), text("short")})));
    Bytes run(300);
    for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 7);
    write("typedstream", "bytes_across_refills", typedProgram(0, 42, {{6, 2 * 250}, {2, 0}}, run));
    write("typedstream", "reset_drops_read_ahead", typedProgram(0, 11, {{0, 0}, {9, 0}, {1, 0}}, text("abcdefgh")));
    write("typedstream", "int64_cut_short", typedProgram(1, 5, {{3, 0}}, Bytes{1, 2, 3}));
}

// [program length][program][data]. A step: low four bits the kind (0-9 the
// scalars u8 u16 u32 u64 i8 i16 i32 i64 float double, 10 string, 11 string
// into a buffer of the argument's size, 12 raw bytes, 13-15 bulk read), high
// four bits % 3 the form of a scalar kind (0 one value, 1 an array of the
// argument's length from the tag, 2 the same into a buffer).
void decoderSeeds() {
    {
        Out o;
        require(b_encoderEncodeUint8(o.enc, 200) == sOKAY && b_encoderEncodeUint16(o.enc, 60000) == sOKAY &&
                    b_encoderEncodeUint32(o.enc, 4000000000u) == sOKAY &&
                    b_encoderEncodeUint64(o.enc, 0x8000000000000000u) == sOKAY &&
                    b_encoderEncodeInt8(o.enc, -100) == sOKAY && b_encoderEncodeInt16(o.enc, -30000) == sOKAY &&
                    b_encoderEncodeInt32(o.enc, -2000000000) == sOKAY &&
                    b_encoderEncodeInt64(o.enc, INT64_MIN) == sOKAY && b_encoderEncodeFloat(o.enc, 1.5f) == sOKAY &&
                    b_encoderEncodeDouble(o.enc, -0.1) == sOKAY,
                "scalars");
        write("decoder", "scalars", cat({{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, o.bytes()}));
    }
    {
        Out o;
        require(b_encoderEncodeString(o.enc, "hello") == sOKAY &&
                    b_encoderEncodeString(o.enc, "longer than its room") == sOKAY,
                "strings");
        write("decoder", "strings", cat({{3, 10, 11, 8}, o.bytes()}));
        write("decoder", "string_fits_its_room", cat({{2, 11, 32}, o.bytes()}));
    }
    {
        Out o;
        const uint32_t u[3] = {1, 300, 70000};
        const int32_t s[2] = {-1, 1000000};
        const double d[2] = {0.5, -1e300};
        require(b_encoderEncodeUint32Array(o.enc, 3, u) == sOKAY && b_encoderEncodeInt32Array(o.enc, 2, s) == sOKAY &&
                    b_encoderEncodeDoubleArray(o.enc, 2, d) == sOKAY,
                "arrays");
        write("decoder", "arrays", cat({{6, 0x12, 3, 0x26, 2, 0x19, 2}, o.bytes()}));
    }
    write("decoder", "raw_and_bulk_bytes", cat({{4, 12, 3, 13, 9}, text("rawbulk")}));
    write("decoder", "string_longer_than_input", cat({{1, 10}, vint(200), text("abc")}));
    write("decoder", "u64_cut_short", cat({{1, 3}, cut(vint(UINTMAX_MAX), 4)}));
    write("decoder", "array_longer_than_input", cat({{2, 0x13, 200}, vint(1), vint(2)}));
}

// ---- compression and item frames ---------------------------------------------

Bytes lzmaStream(LZMA lzma, const Bytes &plain) {
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, plain.data(), plain.size());
    KIV_BUFFER z;
    b_buffInit(&z, g_tag);
    require(b_lzmaCompress(lzma, &src, &z) == sOKAY, "lzma compress");
    Bytes out(z.data.u8, z.data.u8 + z.len);
    b_buffTerm(&z);
    return out;
}

void lzmaSeeds(LZMA lzma) {
    const Bytes fox = text("The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy cat.");
    write("lzma", "valid_one_byte", lzmaStream(lzma, text("a")));
    write("lzma", "valid_repeats", lzmaStream(lzma, text("abracadabra abracadabra")));
    write("lzma", "valid_run", lzmaStream(lzma, Bytes(1000, 'a')));
    write("lzma", "valid_text", lzmaStream(lzma, fox));
    write("lzma", "valid_empty", lzmaStream(lzma, {}));
    const Bytes good = lzmaStream(lzma, fox);
    write("lzma", "truncated", cut(good, good.size() / 2));
    write("lzma", "length_only", cut(good, 1));
    write("lzma", "bad_length_varint", Bytes{0xFF, 0, 0, 0, 0, 0});
    write("lzma", "length_too_large", cat({vint(uint64_t{LZMA_MAX_ITEM_SIZE} + 1), Bytes(16, 0)}));
}

Bytes lzwStream(const Bytes &plain) {
    void *z = nullptr;
    uint32_t len = 0;
    require(b_lzCompress(plain.data(), static_cast<uint32_t>(plain.size()), &z, &len, g_tag) == sOKAY, "lzw compress");
    Bytes out(static_cast<uint8_t *>(z), static_cast<uint8_t *>(z) + len);
    psp_freeMem(z, g_tag, __FILE__, __LINE__);
    return out;
}

// LZW codes of the given widths, most significant bit first, the last byte
// padded with zero bits: streams that the compressor never writes.
Bytes lzwCodes(std::initializer_list<std::pair<uint32_t, uint32_t>> codes) {
    Bytes out;
    uint32_t acc = 0, n = 0;
    for (const auto &[code, bits] : codes) {
        for (uint32_t i = bits; i-- > 0;) {
            acc = (acc << 1) | ((code >> i) & 1u);
            if (++n == 8) {
                out.push_back(static_cast<uint8_t>(acc));
                acc = n = 0;
            }
        }
    }
    if (n > 0) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
    return out;
}

void lzwSeeds() {
    const Bytes fox = text("The quick brown fox jumps over the lazy dog. The quick brown fox jumps over the lazy cat.");
    write("lzw", "valid_one_byte", lzwStream(text("A")));
    write("lzw", "valid_text", lzwStream(fox));
    write("lzw", "valid_run", lzwStream(Bytes(3000, 'a')));
    // Enough distinct pairs to use up the 9-bit codes: one widening.
    Bytes pairs;
    for (uint32_t i = 0; i < 700; ++i) pairs.push_back(static_cast<uint8_t>((i * 37u) ^ (i >> 3)));
    const Bytes widened = lzwStream(pairs);
    write("lzw", "valid_widened", widened);
    write("lzw", "truncated", cut(widened, widened.size() / 2));
    write("lzw", "code_above_next", lzwCodes({{'A', 9}, {259, 9}}));
    write("lzw", "first_code_not_a_byte", lzwCodes({{300, 9}}));
    write("lzw", "reset_then_code", lzwCodes({{'A', 9}, {257, 9}, {258, 9}}));
    write("lzw", "width_above_15",
          lzwCodes({{'A', 9}, {256, 9}, {256, 10}, {256, 11}, {256, 12}, {256, 13}, {256, 14}, {256, 15}}));
    write("lzw", "nonzero_padding", Bytes{0x20, 0x81});
}

Bytes frame(LZMA lzma, KIV_COMPRESS_METHOD method, uint32_t threshold, KIV_ITEM_FORMAT format, const Bytes &item) {
    KIV_BUFFER src;
    b_buffInit(&src, nullptr);
    b_buffSetStatic(&src, item.data(), item.size());
    KIV_BUFFER out;
    b_buffInit(&out, g_tag);
    require(obj_compress(lzma, method, threshold, format, &src, &out) == sOKAY, "frame");
    Bytes f(out.data.u8, out.data.u8 + out.len);
    b_buffTerm(&out);
    return f;
}

void itemFrameSeeds(LZMA lzma) {
    const Bytes rows = text("abcabcabcabcabcabcabcabcabcabc row row row");
    write("item_frame", "compact_uncompressed",
          frame(lzma, KIV_COMPRESS_LZMA, 64, KIV_ITEM_FORMAT_COMPACT, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    write("item_frame", "expanded_uncompressed", frame(lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, rows));
    write("item_frame", "compact_lzma", frame(lzma, KIV_COMPRESS_LZMA, 16, KIV_ITEM_FORMAT_COMPACT, rows));
    write("item_frame", "expanded_zero", frame(lzma, KIV_COMPRESS_ZERO, 0, KIV_ITEM_FORMAT_EXPANDED, rows));
    write("item_frame", "empty", {});
    Bytes unknown(16, 0);
    unknown[0] = 0x13;
    write("item_frame", "unknown_header", unknown);
    write("item_frame", "header_only", Bytes{OBJ_COMPACT_LZMA});
    const Bytes big = frame(lzma, KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_COMPACT, cat({rows, rows, text("tail")}));
    write("item_frame", "stream_cut_short", cut(big, 8));
}

// ---- the item floor's readers -------------------------------------------------

LZMA g_lzma = nullptr;

// Byte 0 of an item_reader input: the reader (item zero, row, index, join,
// blob node, R-tree node, bucket, chunk), 0x20 read through the item cache
// too, 0x40 the bytes copied into the read buffer instead of lent, 0x80 the
// item answered as deleted.
enum ReaderKind : uint8_t {
    kReadIz = 0,
    kReadRow = 1,
    kReadIndex = 2,
    kReadJoin = 3,
    kReadBlob = 4,
    kReadRtree = 5,
    kReadBucket = 6,
    kReadChunk = 7,
};
constexpr uint8_t kReadCached = 0x20;
constexpr uint8_t kReadCopied = 0x40;
constexpr uint8_t kReadDeleted = 0x80;

// A valid item in both forms, framed as stored: uncompressed and lent (the
// compact one read through the cache too); compressed (LZMA) and copied.
void itemReaderSeed(const std::string &name, uint8_t kind, const Bytes &compact, const Bytes &expanded) {
    write("item_reader", name + "_compact_cached",
          cat({{static_cast<uint8_t>(kind | kReadCached)},
               frame(g_lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_COMPACT, compact)}));
    write("item_reader", name + "_expanded",
          cat({{kind}, frame(g_lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_EXPANDED, expanded)}));
    write("item_reader", name + "_expanded_lzma_copied",
          cat({{static_cast<uint8_t>(kind | kReadCopied)},
               frame(g_lzma, KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_EXPANDED, expanded)}));
}

// Answers no reader can decode: the encoded item without its frame, a frame
// whose header is not a legal one, a compressed stream cut short, a frame of
// the other kind's item, nothing at all, and a deleted item.
void itemReaderBrokenSeeds(const Bytes &rowCompact, const Bytes &bucketCompact) {
    write("item_reader", "row_unframed", cat({{kReadRow}, rowCompact}));
    write("item_reader", "bucket_unframed_copied", cat({{kReadBucket | kReadCopied}, bucketCompact}));
    Bytes badHeader = frame(g_lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_COMPACT, rowCompact);
    badHeader[0] = 0x13;
    write("item_reader", "row_bad_header", cat({{kReadRow}, badHeader}));
    const Bytes lzma = frame(g_lzma, KIV_COMPRESS_LZMA, 0, KIV_ITEM_FORMAT_COMPACT, cat({rowCompact, rowCompact}));
    write("item_reader", "row_lzma_cut_short", cat({{kReadRow | kReadCopied}, cut(lzma, 6)}));
    write("item_reader", "index_given_a_row",
          cat({{kReadIndex}, frame(g_lzma, KIV_COMPRESS_NONE, 0, KIV_ITEM_FORMAT_COMPACT, rowCompact)}));
    write("item_reader", "chunk_empty_answer", Bytes{kReadChunk});
    write("item_reader", "iz_header_only", Bytes{kReadIz, OBJ_EXPANDED_NONE});
    write("item_reader", "row_deleted_cached", Bytes{kReadRow | kReadCached | kReadDeleted});
    write("item_reader", "row_bad_header_cached", cat({{kReadRow | kReadCached}, badHeader}));
    write("item_reader", "row_lzma_cut_short_cached", cat({{kReadRow | kReadCached}, cut(lzma, 6)}));
    write("item_reader", "row_empty_answer_cached", Bytes{kReadRow | kReadCached});
    write("item_reader", "bucket_unframed_cached", cat({{kReadBucket | kReadCached}, bucketCompact}));
}

// ---- stored rows ----------------------------------------------------------------

KIV_RETCODE decodeRow(KIV_ROW *row, const Bytes &b, bool expanded) {
    In in(b);
    const SCH_TBL_INFO t = kivfuzz::rowSchema().tbl;
    return expanded ? row_unpack_expanded(row, in.dec, 5, t, g_tag, nullptr, nullptr)
                    : row_unpack_compact(row, in.dec, 5, t, g_tag, nullptr, nullptr);
}

// Byte 0: bit 0 picks the expanded decoder. A valid compact row is also
// written expanded, as the encoder makes it from the decoded row.
void rowSeed(const char *name, const Bytes &compact, bool canonical = true) {
    KIV_ROW row;
    require(decodeRow(&row, compact, false) == sOKAY, name);
    Out again;
    require(row_pack_compact(&row, again.enc) == sOKAY, "row_pack_compact");
    if (canonical) requireSame(again.bytes(), compact, name);
    Out o;
    require(row_pack_expanded(&row, o.enc) == sOKAY, "row_pack_expanded");
    row_free(&row);
    write("row", std::string("compact_") + name, cat({{0}, compact}));
    write("row", std::string("expanded_") + name, cat({{1}, o.bytes()}));
    itemReaderSeed(std::string("row_") + name, kReadRow, compact, o.bytes());
}

// Compact rows: AVL entries (count; index, left, right, flags each; the
// encoder writes one for every live AVL index, here 0 and 2), join entries
// (count; index, owner each; only owners other than 0), then runs of columns
// with values (count, first stored column, the values), ended by 0. The row
// id column (4) is never stored.
void rowSeeds() {
    const Bytes noLinks = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    rowSeed("empty", cat({noLinks, {0}}));
    rowSeed("without_avl_entries", Bytes{0, 0, 0}, false);
    rowSeed("avl_and_join_entries", Bytes{2, 0, 1, 2, 0, 2, 3, 4, 1, 1, 1, 42, 1, 0, 2, 0});
    // a = 5, s = "hi", lob present, d = 2.5 (doubles are stored most
    // significant byte first). The referencing column (5) is not written.
    const Bytes d = bigEndian(0x4004000000000000, 8);
    rowSeed("every_column", cat({noLinks, {2, 0, 10, 2, 'h', 'i', 1, 3, 1, 1, 6}, d, {0}}));
    // Values the decoder reads and the encoder leaves out: dropped column 2
    // (= 7) and the referencing column (= -3).
    rowSeed("dropped_and_reference_values", cat({noLinks, {4, 0, 10, 2, 'h', 'i', 14, 1, 2, 5, 5}, d, {0}}), false);
    write("row", "compact_run_past_last_column", Bytes{0, 0, 0, 3, 5, 2, 4, 6, 0});
    write("row", "compact_column_that_never_existed", Bytes{0, 0, 0, 1, 9, 1, 0});
    write("row", "compact_truncated_in_run", Bytes{0, 0, 0, 3, 0, 2});
    write("row", "compact_avl_count_beyond_input", Bytes{0, 200, 0, 1});
    write("row", "expanded_wrong_length", cat({{1}, littleEndian(3, 8), Bytes{1, 2, 3}}));
    write("row", "expanded_truncated_length", Bytes{1, 8, 0, 0});
}

// ---- stored nodes, buckets, chunks, headers ----------------------------------

enum NodeKind : uint8_t {
    kIndex = 0,
    kJoin = 2,
    kBlob = 4,
    kBucket = 6,
    kChunk = 8,
    kRtree = 10,
    kItemZero = 12,
};

// A compact item of the kind (byte 0 as the fuzz target reads it), decoded
// and written again in both forms by the engine's encoders.
struct Encoded {
    Bytes compact;
    Bytes expanded;
};

template <class Rec, class Pack>
bool encodeBoth(const Rec &rec, Pack compact, Pack expanded, Encoded *out) {
    Out c, e;
    if (compact(&rec, c.enc) != sOKAY || expanded(&rec, e.enc) != sOKAY) return false;
    out->compact = c.bytes();
    out->expanded = e.bytes();
    return true;
}

bool reencodeNode(uint8_t kind, const Bytes &compact, Encoded *out) {
    const kivfuzz::NodeSchema &s = kivfuzz::nodeSchema();
    In in(compact);
    bool ok = false;
    switch (kind) {
        case kIndex:
        case kJoin:
        case kBlob: {
            KIV_NODE n{};
            const KIV_RETCODE rc = kind == kIndex  ? node_unpack_compact_index(&n, s.btree, in.dec, g_tag)
                                   : kind == kJoin ? node_unpack_compact_join(&n, s.ref, in.dec, g_tag)
                                                   : node_unpack_compact_blob(&n, s.blob, in.dec, g_tag);
            if (rc == sOKAY) {
                ok = encodeBoth(n, node_pack_compact, node_pack_expanded, out);
                node_free(&n);
            }
            break;
        }
        case kBucket: {
            KIV_BUCKET b{};
            if (bucket_unpack_compact(&b, s.hash, in.dec, g_tag) == sOKAY) {
                ok = encodeBoth(b, bucket_pack_compact, bucket_pack_expanded, out);
                bucket_free(&b);
            }
            break;
        }
        case kChunk: {
            KIV_CHUNK c{};
            if (chunk_unpack_compact(&c, in.dec, g_tag) == sOKAY) {
                ok = encodeBoth(c, chunk_pack_compact, chunk_pack_expanded, out);
                chunk_free(&c);
            }
            break;
        }
        case kRtree: {
            KIV_RTREE_NODE r{};
            if (rtree_unpack_compact(&r, s.rtree, in.dec, g_tag) == sOKAY) {
                ok = encodeBoth(r, rtree_pack_compact, rtree_pack_expanded, out);
                rtree_free(&r);
            }
            break;
        }
        default: {
            KIV_ITEM_ZERO iz{};
            iz_init(&iz, g_tag);
            if (iz_unpack_compact(&iz, in.dec, g_tag) == sOKAY)
                ok = encodeBoth(iz, iz_pack_compact, iz_pack_expanded, out);
            iz_free(&iz);
            break;
        }
    }
    return ok;
}

// The hand-written compact form must be exactly what the encoder writes.
void nodeSeed(const char *name, uint8_t kind, const Bytes &compact) {
    Encoded e;
    require(reencodeNode(kind, compact, &e), name);
    requireSame(e.compact, compact, name);
    write("node_encoding", std::string("compact_") + name, cat({{kind}, compact}));
    write("node_encoding", std::string("expanded_") + name, cat({{static_cast<uint8_t>(kind + 1)}, e.expanded}));
    const uint8_t reader = kind == kIndex    ? kReadIndex
                           : kind == kJoin   ? kReadJoin
                           : kind == kBlob   ? kReadBlob
                           : kind == kBucket ? kReadBucket
                           : kind == kChunk  ? kReadChunk
                           : kind == kRtree  ? kReadRtree
                                             : kReadIz;
    itemReaderSeed(name, reader, e.compact, e.expanded);
}

// Compact nodes: used; used + 1 children; used row ids; the entries. A key
// entry lists its present elements (count; column, value each).
void nodeEncodingSeeds() {
    // Entries (b = 10, a = 1) and (b NULL, a = 2) over children 3, 4, 5.
    nodeSeed("index_node", kIndex, Bytes{2, 3, 4, 5, 11, 12, 2, 1, 20, 0, 2, 1, 0, 4});
    nodeSeed("index_leaf_empty", kIndex, Bytes{0});
    // Owner 3, sorted by s1 = -1, a = 5.
    nodeSeed("join_node", kJoin, Bytes{1, 0, 0, 7, 3, 2, 2, 1, 0, 10});
    // Chunk 2 of the blob of row 9.
    nodeSeed("blob_node", kBlob, Bytes{1, 0, 0, 4, 9, 2});
    // Depth 1; key b = 42 with rows 5, 6 and key b NULL with row 7.
    nodeSeed("bucket", kBucket, Bytes{1, 2, 3, 1, 1, 84, 2, 5, 6, 0, 1, 7});
    nodeSeed("bucket_empty", kBucket, Bytes{0, 0});
    // Marker 127, owner row 5, sequence 0, four bytes.
    nodeSeed("chunk", kChunk, cat({{127, 5, 0, 4}, text("blob")}));
    // A leaf with one entry: row 8 in the box (0, 1, 2, 3). An array value is
    // one group: count 1, the elements' count, a gap of 0, the elements.
    nodeSeed("rtree_leaf", kRtree, Bytes{1, 0, 8, 1, 4, 0, 0, 2, 4, 6});
    // Next slot 9, 7 items, no encryption, two keys, AVL roots 3 and 4.
    Bytes keys(32);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint8_t>(i);
    nodeSeed("item_zero", kItemZero, cat({{9, 7, 0}, keys, {2, 3, 4}}));

    write("node_encoding", "index_node_too_many_entries", Bytes{kIndex, 34});
    write("node_encoding", "index_entry_names_other_column", Bytes{kIndex, 1, 0, 0, 5, 1, 4, 2});
    write("node_encoding", "bucket_ids_beyond_input", Bytes{kBucket, 1, 2, 200});
    write("node_encoding", "chunk_longer_than_input", Bytes{kChunk, 127, 5, 0, 200, 'x'});
    write("node_encoding", "item_zero_keys_cut_short", Bytes{kItemZero, 9, 7, 0, 1, 2, 3});
    write("node_encoding", "rtree_too_many_entries", Bytes{kRtree, 33, 0});

    const Bytes noLinks = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    itemReaderBrokenSeeds(cat({noLinks, {0}}), Bytes{1, 2, 3, 1, 1, 84, 2, 5, 6, 0, 1, 7});
}

// ---- stored column values ----------------------------------------------------

uint8_t unpackColumn(KIV_TYPE type, uint16_t elems, uint16_t len) {
    for (size_t i = 0; i < kivfuzz::kUnpackColCount; ++i) {
        const kivfuzz::UnpackCol &c = kivfuzz::kUnpackCols[i];
        if (c.type == type && c.elems == elems && c.len == len) return static_cast<uint8_t>(i);
    }
    require(false, "no such unpack column");
    return 0;
}

// Byte 0 picks the column; the rest is the value as pack_fcn writes it,
// here made from its text.
void unpackSeed(const char *name, KIV_TYPE type, uint16_t len, const char *value) {
    const uint8_t col = unpackColumn(type, 0, len);
    const struct _SCH_TYPE_INFO ti = kivfuzz::unpackColType(kivfuzz::kUnpackCols[col]);
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    require(ti.type_info->fromstring(&ti, &v, 0, 0, g_tag, value) == sOKAY, name);
    Out o;
    require(ti.type_info->pack_fcn(&ti, &v, o.enc) == sOKAY, name);
    const Bytes packed = o.bytes();
    KIV_VALUE back;
    memset(&back, 0, sizeof back);
    In in(packed);
    require(ti.type_info->unpack_fcn(&ti, &back, g_tag, in.dec) == sOKAY, name);
    require(ti.type_info->cmp(&ti, 0, &v, &back) == KIV_EQ, name);
    write("unpack", name, cat({{col}, packed}));
}

// A value written by hand: it must read and pack again to the same bytes.
void unpackBytesSeed(const char *name, uint8_t col, const Bytes &packed) {
    const struct _SCH_TYPE_INFO ti = kivfuzz::unpackColType(kivfuzz::kUnpackCols[col]);
    KIV_VALUE v;
    memset(&v, 0, sizeof v);
    In in(packed);
    require(ti.type_info->unpack_fcn(&ti, &v, g_tag, in.dec) == sOKAY, name);
    Out o;
    require(ti.type_info->pack_fcn(&ti, &v, o.enc) == sOKAY, name);
    requireSame(o.bytes(), packed, name);
    write("unpack", name, cat({{col}, packed}));
}

void unpackSeeds() {
    unpackSeed("int8", KIV_INT8, 0, "-5");
    unpackSeed("int32", KIV_INT32, 0, "-123456");
    unpackSeed("uint64_largest", KIV_UINT64, 0, "18446744073709551615");
    unpackSeed("double", KIV_DOUBLE, 0, "2.5");
    unpackSeed("date", KIV_DATE, 0, "2024-02-29");
    unpackSeed("timestamp", KIV_TIMESTAMP, 0, "2024-02-29 23:59:59.123");
    unpackSeed("uuid", KIV_UUID, 0, "123e4567-e89b-12d3-a456-426614174000");
    unpackSeed("decimal", KIV_BCD, 10, "12345.67");
    unpackSeed("varchar", KIV_VARCHAR, 3, "abc");
    // Three INT16 elements 1, 2, 3 as one group (count 1, elements 3, gap 0).
    unpackBytesSeed("int16_array", unpackColumn(KIV_INT16, 3, 0), Bytes{1, 3, 0, 2, 4, 6});
    write("unpack", "varchar_longer_than_declared", cat({{unpackColumn(KIV_VARCHAR, 0, 3)}, vint(200), text("ab")}));
    write("unpack", "int64_cut_short", cat({{unpackColumn(KIV_INT64, 0, 0)}, cut(vint(UINTMAX_MAX), 3)}));
    write("unpack", "empty_value", Bytes{unpackColumn(KIV_DOUBLE, 0, 0)});
}

} // namespace

// Command lines: a flags byte (1 defaults record, 2 no key, 4 no document
// root, 8 banner, 16 the table with a repeated positional row), then the
// arguments separated by NUL bytes.
void cmdlineSeeds() {
    auto line = [](uint8_t flags, std::initializer_list<const char *> args) {
        Bytes b{flags};
        bool first = true;
        for (const char *a : args) {
            if (!first) b.push_back(0);
            first = false;
            const Bytes t = text(a);
            b.insert(b.end(), t.begin(), t.end());
        }
        return b;
    };
    write("cmdline", "valid_short_combined", line(1, {"-qvn", "5", "in", "out"}));
    write("cmdline", "valid_long_forms", line(9, {"--count=-12", "--name", "a=b", "--sep=,", "in"}));
    write("cmdline", "valid_shared_options", line(1, {"--key=aes128:k", "--docroot", "/d", "in"}));
    write("cmdline", "valid_repeated_positional", line(16, {"load", "a", "-n", "3", "b", "c"}));
    write("cmdline", "usage", line(9, {"in", "--help"}));
    write("cmdline", "version", line(1, {"--version"}));
    write("cmdline", "missing_argument", line(0, {"-v"}));
    write("cmdline", "stray_argument", line(0, {"in", "out", "*extra"}));
    write("cmdline", "option_argument_missing", line(1, {"in", "--count"}));
    write("cmdline", "wrong_types", line(0, {"--count=99999999999999999999", "--sep=ab", "in"}));
    write("cmdline", "dashes_and_empty", line(1, {"", "-", "--", "--=x"}));
    write("cmdline", "key_left_out", line(3, {"--key", "k", "in"}));
    write("cmdline", "key_without_value", line(1, {"in", "--key"}));
    write("cmdline", "no_arguments", Bytes{1});
}

// ---- ID-index pages (the start of a page; the targets pad it with zeros) ----

Bytes be(uint64_t v, int width) {
    Bytes out(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
    return out;
}

void idindexSeeds() {
    // As drawer pages: a count, a filler, then 64-bit entries (address << 12 | size code).
    write("idindex_page", "entries_small_and_exact",
          cat({be(3, 4), be(0, 4), be(0x1234ull << 12 | 1, 8), be(0x8000001ull << 12 | 2114, 8), be(0, 8)}));
    write("idindex_page", "entries_rounded_and_largest",
          cat({be(2, 4), be(0, 4), be(7ull << 12 | 2115, 8), be(0x7FFFFFFFFFFFFull << 12 | 4095, 8)}));
    write("idindex_page", "entry_reserved_bit", cat({be(1, 4), be(0, 4), be(0x8000000000001005ull, 8)}));
    // As directory pages: version, pages used, then 16-byte entries (drawer, filler, sequence).
    write("idindex_page", "dir_new_page", Bytes(16, 0));
    write("idindex_page", "dir_two_pages_used",
          cat({be(1, 4), be(2, 4), be(1, 4), be(0, 4), be(0, 8), be(7, 4), be(0, 4), be(3, 8)}));
    write("idindex_page", "dir_all_pages_used", cat({be(1, 4), be(4095, 4), be(2, 4), be(0, 4), be(0, 8)}));
    write("idindex_page", "dir_too_many_used", cat({be(1, 4), be(4096, 4)}));
    write("idindex_page", "dir_unknown_version", cat({be(2, 4), be(0, 4)}));
}

// ---- transaction marks ------------------------------------------------------
// The mark's address (big-endian 32 bits), the bytes that may be read from
// it halved, the metadata blocks to read, then the bytes at the address.

// A header of six varints padded to whole blocks.
Bytes markHeader(std::initializer_list<uint64_t> fields) {
    Bytes b;
    for (uint64_t f : fields) {
        const Bytes v = vint(f);
        b.insert(b.end(), v.begin(), v.end());
    }
    b.resize((b.size() + 15) / 16 * 16, 0);
    return b;
}

Bytes markInput(uint32_t mark, uint8_t readableHalf, uint8_t metaBlocks, const Bytes &image) {
    return cat({be(mark, 4), Bytes{readableHalf, metaBlocks}, image});
}

void markSeeds() {
    // A partial mark read as a header and, at the same address, its
    // metadata: one drawer record (drawer 2, one insert, one delete).
    Bytes meta = cat({vint(1), vint(2), vint(1), vint(1), vint(5), vint(3), vint(9), vint(1)});
    meta.resize(16, 0);
    write("mark", "partial_first", markInput(40, 40, 1, cat({markHeader({1, 0, 1, 3, 0, 1}), meta})));
    write("mark", "metadata_record", markInput(40, 16, 1, meta));
    write("mark", "partial_next", markInput(40, 24, 0, markHeader({3, 2, 0, 1, 0, 2})));
    write("mark", "commit", markInput(40, 16, 0, markHeader({1, 2, 5, 77, 0, 3})));
    write("mark", "commit_no_parttrans", markInput(40, 24, 0, markHeader({1, 0, 5, 78, 1, 4})));
    write("mark", "commit_more", markInput(40, 8, 0, markHeader({1, 3, 2, 79, 0, 5})));
    write("mark", "idindex_flush", markInput(40, 8, 0, markHeader({1, 2, 3, 80, 0, 6})));
    write("mark", "initialize", markInput(0, 8, 0, markHeader({0, 0, 0, 0, 0, 7})));
    write("mark", "drop_at_pack_1", markInput(0x8000000, 8, 0, markHeader({1, 0, 0, 0, 0, 8})));
    write("mark", "drop_inside_pack_1", markInput(0x8000010, 8, 0, markHeader({1, 0, 0, 0, 0, 8})));
    write("mark", "rebuild", markInput(7, 8, 0, markHeader({1, 0, 0, 0, 0, 9})));
    write("mark", "type_zero", markInput(40, 8, 0, markHeader({1, 0, 0, 0, 0, 0})));
    write("mark", "type_ten", markInput(40, 8, 0, markHeader({1, 0, 0, 0, 0, 10})));
    write("mark", "back_delta_below_zero", markInput(3, 8, 0, markHeader({4, 0, 0, 0, 0, 1})));
    write("mark", "data_beyond_end", markInput(40, 8, 0, markHeader({1, 0, 1, 1, 0, 1})));
    write("mark", "lengths_over_limit", markInput(40, 8, 0, markHeader({1, 0, 0x10000000, 0, 0, 1})));
    write("mark", "bad_first_varint_byte", markInput(40, 8, 1, Bytes{0xFB, 0, 0, 0}));
    write("mark", "metadata_cut_short", markInput(40, 8, 1, cat({vint(1), vint(2), vint(200)})));
    // Commit metadata: no vacuum; one page allocated (page 1 for drawer 2,
    // sequence 0); pack 0 with 5 live blocks; counts of the directory page,
    // the usage page and the drawer page; no resume position; one older file
    // whose commit-more mark goes at 100.
    Bytes commit = cat({vint(0), vint(1), vint(1), vint(2), vint(0), vint(0),   vint(0),  vint(1), vint(0), vint(5),
                        vint(3), vint(0), vint(1), vint(0), vint(2), vint(1),   vint(1),  vint(0), vint(1), vint(2),
                        vint(1), vint(0), vint(1), vint(0), vint(1), vint(100), vint(10), vint(2), vint(5)});
    commit.resize((commit.size() + 15) / 16 * 16, 0);
    write("mark", "commit_metadata", markInput(40, 0, static_cast<uint8_t>(commit.size() / 16), commit));
    write("mark", "commit_metadata_vacuum_flag_2", markInput(40, 0, 1, cat({vint(2), vint(0)})));
    write("mark", "commit_metadata_count_beyond_bytes", markInput(40, 0, 1, cat({vint(0), vint(1000)})));
}

// ---- search values -----------------------------------------------------------

// A key struct of value_catalog.h's key at mult bytes per character: each
// element at its offset for mult with its has-value byte, as the core writes
// them. Byte 0 of the input: key | (mult - 1) << 2 | 0x10 for size 0; byte 1
// the elements to read, byte 2 the characters that count.
Bytes keyStruct(SCH_KEY_INFO_C key, uint32_t mult, const KIV_VALUE *values) {
    Bytes b(sch_key_byte_len_with_mult(key, mult), 0);
    for (uint16_t i = 0; i < sch_key_num_elems(key); ++i) {
        SCH_ELEM_INFO_C e = sch_key_elem_c(key, i);
        SCH_COL_INFO_C col = sch_elem_col(e);
        uint32_t len = sch_col_byte_len(col);
        const uint32_t off = sch_elem_offset_with_mult(e, mult, &len);
        const uint32_t hvo = sch_elem_has_value_offset_with_mult(e, mult);
        size_t room = len;
        require(sch_col_copy_to_buff_fcn(col, b.data() + off, &room, hvo != 0 ? b.data() + hvo : nullptr, &values[i]) ==
                    sOKAY,
                "a key struct's value does not fit");
    }
    return b;
}

Bytes svInput(uint32_t key, uint32_t mult, bool sizeZero, uint8_t num, uint8_t strlen, const Bytes &body) {
    return cat({Bytes{static_cast<uint8_t>(key | (mult - 1) << 2 | (sizeZero ? 0x10u : 0u)), num, strlen}, body});
}

KIV_VALUE present(KIV_TYPE type) {
    KIV_VALUE v{};
    v.status = vsOKAY;
    v.type = type;
    return v;
}

void searchValueSeeds() {
    SCH_INFO sch = nullptr;
    require(sch_read_database_schema(&sch, nullptr, kivfuzz::kValueCatalog, KIV_FALSE) == sOKAY, "value catalog");
    SCH_TBL_INFO_C tbl = sch_find_table_by_name(sch, "f", nullptr);
    static const uint8_t bin[] = {1, 2, 3};
    static KIV_BCD_T bcd;
    require(kiv_bcdFromString("12.34", &bcd) == sOKAY, "decimal");
    static const KIV_UUID_T uuid = {0x00010203, 0x0405, 0x0607, 8, 9, {10, 11, 12, 13, 14, 15}};
    static const KIV_PACKED_TIMESTAMPTZ_T tstz = {20240102, 3040506, 60};

    KIV_VALUE k0[3] = {present(KIV_INT32), present(KIV_VARCHAR), present(KIV_INT16)};
    k0[0].vt.i32v = 7;
    k0[1].vt.cv = "seed";
    k0[1].len = 5;
    k0[2].vt.i16v = -2;
    KIV_VALUE k1[3] = {present(KIV_VARBINARY), present(KIV_BCD), present(KIV_UUID)};
    k1[0].vt.pv = bin;
    k1[0].len = sizeof bin;
    k1[1].vt.bcd = &bcd;
    k1[1].len = sizeof bcd;
    k1[2].vt.uuid = &uuid;
    KIV_VALUE k2[3] = {present(KIV_TIMESTAMPTZ), present(KIV_WVARCHAR), present(KIV_INT32)};
    k2[0].vt.tszv = &tstz;
    k2[1].vt.cv = "w\xc3\xa4"
                  "de";
    k2[1].len = 6;
    k2[2].vt.i32v = 9;
    k2[1].status = vsNULL; // a NULL element
    const KIV_VALUE *values[3] = {k0, k1, k2};

    for (uint32_t k = 0; k < 3; ++k) {
        SCH_KEY_INFO_C key = sch_get_key_by_index(tbl, static_cast<KIV_KEY_INDEX>(k));
        for (uint32_t mult = 1; mult <= 4; ++mult) {
            const Bytes body = keyStruct(key, mult, values[k]);
            const std::string name = "k" + std::to_string(k) + "_mult" + std::to_string(mult);
            write("search_value", name, svInput(k, mult, false, 0, 0, body));
            write("search_value", name + "_one_byte_short",
                  svInput(k, mult, false, 0, 0, Bytes(body.begin(), body.end() - 1)));
        }
    }
    SCH_KEY_INFO_C k0key = sch_get_key_by_index(tbl, 0);
    const Bytes k0body = keyStruct(k0key, 2, k0);
    write("search_value", "k0_prefix_of_two_elements", svInput(0, 2, false, 2, 3, k0body));
    write("search_value", "k0_size_zero", svInput(0, 2, true, 0, 0, k0body));
    write("search_value", "k0_first_element_only",
          svInput(0, 2, false, 1, 0, Bytes(k0body.begin(), k0body.begin() + 4)));
    // The text field without a terminator.
    Bytes unterminated = k0body;
    uint32_t len = 0;
    const uint32_t off = sch_elem_offset_with_mult(sch_key_elem_c(k0key, 1), 2, &len);
    std::memset(unterminated.data() + off, 'x', len);
    write("search_value", "k0_text_without_terminator", svInput(0, 2, false, 0, 0, unterminated));
    write("search_value", "k1_varbinary_longer_than_its_field",
          svInput(1, 4, false, 0, 0,
                  cat({Bytes{0xFF, 0x00}, Bytes(sch_key_byte_len(sch_get_key_by_index(tbl, 1)) - 2, 0x01)})));
    sch_destroy(sch);
}

// B-tree inputs (btree_index_fuzz.cpp): byte 0 the tree (0: a leaf root of
// 20 entries, 1: two levels, 2: three levels) plus 4 for an insertion and
// deletions; then per change the node (1 + byte % nodes), the field (0 the
// entry count, 1 a child, 2 an id, 3 a data byte xored), the field's index
// and a 16-bit value.
void btreeIndexSeeds() {
    write("btree_index", "leaf_root_intact", Bytes{0x00});
    write("btree_index", "two_levels_intact_insert", Bytes{0x05});
    write("btree_index", "three_levels_intact_insert", Bytes{0x06});
    write("btree_index", "three_levels_unchanged_byte_insert", Bytes{0x06, 0, 3, 0, 0, 0});
    write("btree_index", "root_of_33_entries", Bytes{0x01, 0, 0, 0, 0, 33});
    write("btree_index", "leaf_of_3_entries_insert", Bytes{0x05, 1, 0, 0, 0, 3});
    write("btree_index", "leaf_root_given_a_child", Bytes{0x00, 0, 1, 4, 0, 1});
    write("btree_index", "child_back_to_root", Bytes{0x06, 0, 1, 0, 0, 1});
    write("btree_index", "child_without_a_node", Bytes{0x02, 0, 1, 1, 0xFF, 0xFF});
    write("btree_index", "entries_out_of_order_insert", Bytes{0x06, 0, 3, 0, 0, 0x80});
    write("btree_index", "id_changed_in_a_leaf", Bytes{0x02, 3, 2, 0, 0, 1});
    write("btree_index", "many_changes_insert",
          Bytes{0x06, 5, 3, 1, 0, 0x40, 9, 2, 3, 0, 2, 17, 0, 0, 0, 16, 40, 1, 7, 0, 3, 2, 3, 0x11, 0x20, 0xFE});
}

// Hash inputs (hash_index_fuzz.cpp): byte 0 bit 0 adds insertions and
// deletions, bit 1 drops the cached global depth; then per change the
// bucket (byte % buckets), the field (0 the entry count, 1 a cached code, 2
// a row-slot count, 3 a reservation, 4 the depth, 5 the global depth, 6 a
// key byte, 7 a first row slot), the field's index and a 16-bit value.
void hashIndexSeeds() {
    write("hash_index", "intact", Bytes{0x00});
    write("hash_index", "intact_insert_depth_dropped", Bytes{0x03});
    write("hash_index", "unchanged_key_byte_insert", Bytes{0x01, 0, 6, 0, 0, 0});
    write("hash_index", "bucket_of_32_entries", Bytes{0x01, 0, 0, 0, 0, 32});
    write("hash_index", "huge_entry_count", Bytes{0x01, 3, 0, 0, 0xFF, 0xFF});
    write("hash_index", "entry_of_few_entries_insert", Bytes{0x01, 2, 0, 0, 0, 2});
    write("hash_index", "code_flipped", Bytes{0x01, 1, 1, 2, 0, 1});
    write("hash_index", "code_flipped_high", Bytes{0x00, 1, 1, 0x80, 0x12, 0x34});
    write("hash_index", "no_row_slots", Bytes{0x01, 0, 2, 0, 0, 0});
    write("hash_index", "two_row_slots_in_one", Bytes{0x01, 0, 2, 0, 0, 2});
    write("hash_index", "reservation_beyond_area", Bytes{0x01, 0, 3, 1, 0xFF, 0xF0});
    write("hash_index", "no_reservation", Bytes{0x01, 0, 3, 2, 0, 0});
    write("hash_index", "depth_0", Bytes{0x01, 4, 4, 0, 0, 0});
    write("hash_index", "depth_64", Bytes{0x01, 4, 4, 0, 0, 64});
    write("hash_index", "depth_one_less", Bytes{0x03, 4, 4, 0, 0, 2});
    write("hash_index", "global_depth_0", Bytes{0x03, 0, 5, 0, 0, 0});
    write("hash_index", "global_depth_raised", Bytes{0x01, 0, 5, 0, 0, 9});
    write("hash_index", "global_depth_64", Bytes{0x03, 0, 5, 0, 0, 64});
    write("hash_index", "key_byte_changed", Bytes{0x01, 1, 6, 0, 0, 0x01});
    write("hash_index", "row_slot_changed", Bytes{0x01, 2, 7, 0, 0, 9});
    write("hash_index", "many_changes_insert",
          Bytes{0x03, 5, 1, 3, 0, 0x40, 9, 2, 3, 0, 2, 17, 4, 0, 0, 5, 40, 6, 7, 0, 3, 2, 0, 0x11, 0x00, 0x1F});
}

// R-tree inputs (rtree_index_fuzz.cpp): byte 0 the tree (bit 0: 0 a leaf
// root of 30 boxes, 1 two levels of 500); then per change the node (1 +
// byte % nodes), the field (0 the entry count, 1 the level, 2 the dimension
// count, 3 a child or row slot, 4 a coordinate, NaN for a value of high
// byte 0xFF, 5 lower and upper swapped), the field's index and a 16-bit value.
void rtreeIndexSeeds() {
    write("rtree_index", "leaf_root_intact", Bytes{0x00});
    write("rtree_index", "two_levels_intact", Bytes{0x01});
    write("rtree_index", "two_levels_unchanged_count", Bytes{0x01, 0, 0, 0, 0, 0});
    write("rtree_index", "leaf_root_of_33_entries", Bytes{0x00, 0, 0, 0, 0, 33});
    write("rtree_index", "node_of_3_entries", Bytes{0x01, 1, 0, 0, 0, 3});
    write("rtree_index", "root_20_levels_up", Bytes{0x01, 0, 1, 0, 0, 20});
    write("rtree_index", "leaf_root_claiming_level_1", Bytes{0x00, 0, 1, 0, 0, 1});
    write("rtree_index", "three_dimensions", Bytes{0x01, 2, 2, 0, 0, 3});
    write("rtree_index", "no_dimension", Bytes{0x00, 0, 2, 0, 0, 0});
    write("rtree_index", "child_without_a_node", Bytes{0x01, 0, 3, 1, 0xFF, 0xFF});
    write("rtree_index", "child_back_to_itself", Bytes{0x01, 0, 3, 0, 0, 0});
    write("rtree_index", "coordinate_moved", Bytes{0x00, 0, 4, 0x45, 0x01, 0x20});
    write("rtree_index", "coordinate_nan", Bytes{0x01, 2, 4, 0x21, 0xFF, 0x00});
    write("rtree_index", "lower_above_upper", Bytes{0x00, 0, 5, 3, 0, 0});
    write("rtree_index", "many_changes",
          Bytes{0x01, 5, 3, 1, 0, 2, 9, 4, 3, 0xFF, 2, 17, 0, 0, 0, 16, 4, 1, 7, 0, 3, 2, 5, 0x11, 0x20, 0xFE});
}

// AVL inputs (avl_index_fuzz.cpp): byte 0 the tree (0: 20 rows, 1: 300)
// plus 2 for an insertion and deletions; then per change the row (1 + byte
// % rows), the field (0 the flags set, 1 the left link, 2 the right link, 3
// the flags xored, 4 the root) and a 16-bit value.
void avlIndexSeeds() {
    write("avl_index", "small_intact", Bytes{0x00});
    write("avl_index", "small_intact_insert", Bytes{0x02});
    write("avl_index", "large_intact_insert", Bytes{0x03});
    write("avl_index", "large_flags_unchanged_insert", Bytes{0x03, 0, 3, 0, 0});
    write("avl_index", "unknown_flag_bit", Bytes{0x02, 4, 3, 0, 0x10});
    write("avl_index", "balance_bits_3", Bytes{0x02, 6, 0, 0, 3});
    write("avl_index", "left_link_to_slot_0", Bytes{0x03, 9, 1, 0, 0});
    write("avl_index", "right_link_to_a_missing_row", Bytes{0x02, 2, 2, 0, 22});
    write("avl_index", "link_to_itself", Bytes{0x02, 4, 2, 0, 5});
    write("avl_index", "root_on_a_leaf_insert", Bytes{0x03, 0, 4, 0, 7});
    write("avl_index", "root_zero_insert", Bytes{0x02, 0, 4, 0, 0});
    write("avl_index", "many_changes_insert",
          Bytes{0x03, 5, 1, 0, 40, 9, 2, 1, 3, 17, 3, 0, 2, 40, 0, 0, 4, 7, 1, 1, 3, 0x11, 0x20, 0x44});
}

// Key-scan inputs (key_scan_fuzz.cpp): byte 0 the key (0 B-tree, 1 AVL, 2
// hash, 3 R-tree) plus 4 for a reverse key direction; byte 1 the number of
// changes; per change the member, the item, the field (as the index
// targets number them), the field's index and a 16-bit value; then key
// operations of three bytes: the operation (0 first/last, 1 find, 2 step, 3
// step with a limit, 4 reset, 5 steps, 6 whole scan, 7 fresh currency) plus
// 8 for reverse, and a 16-bit argument.
Bytes keyScanInput(uint8_t key, std::initializer_list<Bytes> changes, const Bytes &ops) {
    Bytes b{key, static_cast<uint8_t>(changes.size())};
    for (const Bytes &c : changes) b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), ops.begin(), ops.end());
    return b;
}

void keyScanSeeds() {
    // Whole scans both ways, a find and steps from it both ways, a reset
    // between steps, a limited step, runs of steps, and a fresh currency
    // stepped before it was placed.
    const Bytes ops{0x06, 0, 0,  0x0E, 0, 0,  0x01, 0, 12, 0x02, 0,    0,    0x0A, 0, 0, 0x04, 0,    0,   0x02, 0,    0,
                    0x03, 0, 30, 0x05, 0, 20, 0x0D, 0, 31, 0x07, 0,    0,    0x0A, 0, 0, 0x00, 0,    0,   0x09, 0x80, 7,
                    0x04, 0, 0,  0x0A, 0, 0,  0x0B, 0, 5,  0x08, 0x12, 0x34, 0x02, 0, 0, 0x06, 0x41, 0x05};
    const char *const names[4] = {"btree", "avl", "hash", "rtree"};
    for (uint8_t k = 0; k < 4; ++k) {
        const std::string n = names[k];
        write("key_scan", n + "_intact", Bytes{k});
        write("key_scan", n + "_intact_reverse_key", Bytes{static_cast<uint8_t>(k | 4)});
        write("key_scan", n + "_intact_operations", keyScanInput(k, {}, ops));
        write("key_scan", n + "_reverse_key_operations", keyScanInput(static_cast<uint8_t>(k | 4), {}, ops));
    }
    write("key_scan", "rtree_intact_own_box", Bytes{0x03, 0, 0x80, 0x21});
    // B-tree nodes: the entry count, a child, a row id, a data byte.
    write("key_scan", "btree_root_of_33_entries", keyScanInput(0, {{0, 0, 0, 0, 0, 33}}, ops));
    write("key_scan", "btree_leaf_of_1_entry", keyScanInput(0, {{1, 3, 0, 0, 0, 1}}, ops));
    write("key_scan", "btree_child_without_a_node", keyScanInput(0, {{0, 0, 1, 1, 0xFF, 0xFF}}, ops));
    write("key_scan", "btree_child_back_to_root", keyScanInput(4, {{1, 0, 1, 0, 0, 1}}, ops));
    write("key_scan", "btree_row_id_changed", keyScanInput(0, {{1, 2, 2, 3, 0, 7}}, ops));
    write("key_scan", "btree_data_byte_changed", keyScanInput(0, {{0, 4, 3, 2, 0, 0x80}}, ops));
    write("key_scan", "btree_many_changes",
          keyScanInput(0, {{0, 5, 3, 1, 0, 0x40}, {1, 9, 2, 3, 0, 2}, {1, 0, 0, 0, 0, 16}, {0, 1, 1, 7, 0, 3}}, ops));
    // AVL link records: the flags, the links, the root.
    write("key_scan", "avl_link_to_itself", keyScanInput(1, {{0, 4, 2, 0, 0, 5}}, ops));
    write("key_scan", "avl_link_to_a_missing_row", keyScanInput(1, {{0, 9, 1, 0, 0, 151}}, ops));
    write("key_scan", "avl_left_link_to_slot_0", keyScanInput(5, {{1, 9, 1, 0, 0, 0}}, ops));
    write("key_scan", "avl_root_zero", keyScanInput(1, {{1, 0, 4, 0, 0, 0}}, ops));
    write("key_scan", "avl_root_on_a_leaf", keyScanInput(1, {{0, 0, 4, 0, 0, 7}}, ops));
    write("key_scan", "avl_unknown_flag_bit", keyScanInput(1, {{0, 4, 3, 0, 0, 0x10}}, ops));
    write("key_scan", "avl_many_changes",
          keyScanInput(1, {{0, 5, 1, 0, 0, 40}, {1, 9, 2, 1, 0, 3}, {0, 17, 3, 0, 0, 2}, {1, 0, 4, 0, 0, 7}}, ops));
    // Hash buckets: counts, codes, depths, key bytes, row slots.
    write("key_scan", "hash_bucket_of_32_entries", keyScanInput(2, {{0, 0, 0, 0, 0, 32}}, ops));
    write("key_scan", "hash_huge_entry_count", keyScanInput(2, {{1, 0, 0, 0, 0xFF, 0xFF}}, ops));
    write("key_scan", "hash_code_flipped", keyScanInput(2, {{0, 1, 1, 2, 0, 1}}, ops));
    write("key_scan", "hash_no_row_slots", keyScanInput(2, {{1, 0, 2, 0, 0, 0}}, ops));
    write("key_scan", "hash_depth_64", keyScanInput(2, {{0, 1, 4, 0, 0, 64}}, ops));
    write("key_scan", "hash_global_depth_0", keyScanInput(6, {{1, 0, 5, 0, 0, 0}}, ops));
    write("key_scan", "hash_key_byte_changed", keyScanInput(2, {{0, 1, 6, 0, 0, 0x01}}, ops));
    write("key_scan", "hash_row_slot_changed", keyScanInput(2, {{1, 2, 7, 0, 0, 9}}, ops));
    // R-tree nodes: counts, levels, dimensions, ids, boxes.
    write("key_scan", "rtree_root_20_levels_up", keyScanInput(3, {{0, 0, 1, 0, 0, 20}}, ops));
    write("key_scan", "rtree_node_of_3_entries", keyScanInput(3, {{1, 1, 0, 0, 0, 3}}, ops));
    write("key_scan", "rtree_no_dimension", keyScanInput(3, {{0, 2, 2, 0, 0, 0}}, ops));
    write("key_scan", "rtree_child_back_to_itself", keyScanInput(7, {{1, 0, 3, 0, 0, 0}}, ops));
    write("key_scan", "rtree_coordinate_nan", keyScanInput(3, {{0, 2, 4, 0x21, 0xFF, 0}}, ops));
    write("key_scan", "rtree_lower_above_upper", keyScanInput(3, {{1, 3, 5, 3, 0, 0}}, ops));
    write("key_scan", "rtree_many_changes",
          keyScanInput(3, {{0, 5, 3, 1, 0, 2}, {1, 9, 4, 3, 0xFF, 2}, {0, 0, 0, 0, 0, 16}, {1, 1, 1, 7, 0, 3}}, ops));
    // An entry count raised over a node's unused room brings entries of row
    // slot 0 into a walk: reading such an entry is a corrupt index
    // (eDBCORRUPTED), not a row of slot 0 handed out (the key floor asserted
    // the slot instead: the B-tree entry read and the merge of the members).
    write("key_scan", "btree_leaf_count_raised_over_row_slot_0",
          keyScanInput(4, {{0, 0x46, 0, 0, 0, 20}}, {0x0E, 0, 0}));
    write("key_scan", "rtree_leaf_count_raised_over_row_slot_0",
          keyScanInput(7, {{0, 0xCF, 0, 0, 0, 22}}, {0x05, 0, 31}));
}

// Blob inputs (blob_chunk_fuzz.cpp): byte 0 the read buffer (bits 0-1: 1,
// 3, 7 or 4,096 bytes) and bit 2 a write and a truncation per row; then per
// change the chunk (byte % 10; 0 to 4 the BLOB's, 5 to 9 the CLOB's, each
// row's by sequence), the field (0 the length cut, 1 the length grown, 2 a
// byte xored, 3 the sequence xored, 4 the owner, 5 the chunk deleted), the
// field's index and a 16-bit value.
void blobChunkSeeds() {
    write("blob_chunk", "intact_small_reads", Bytes{0x00});
    write("blob_chunk", "intact_whole_reads_changed", Bytes{0x07});
    write("blob_chunk", "intact_three_byte_reads_changed", Bytes{0x05});
    write("blob_chunk", "middle_chunk_cut", Bytes{0x03, 0, 0, 0, 0x0F, 0x9F});
    write("blob_chunk", "last_chunk_cut_changed", Bytes{0x07, 2, 0, 0, 0x03, 0xE8});
    write("blob_chunk", "last_chunk_grown", Bytes{0x07, 2, 1, 0, 0x01, 0x2B});
    write("blob_chunk", "character_split", Bytes{0x07, 5, 2, 0, 0x00, 0x80});
    write("blob_chunk", "character_chunk_cut_inside_a_character", Bytes{0x06, 8, 0, 0, 0x00, 0x02});
    write("blob_chunk", "sequence_changed", Bytes{0x07, 1, 3, 0, 0x00, 0x01});
    write("blob_chunk", "owner_changed", Bytes{0x07, 3, 4, 0, 0x00, 0x01});
    write("blob_chunk", "middle_chunk_deleted_changed", Bytes{0x07, 0, 5, 0, 0, 0});
    write("blob_chunk", "many_changes",
          Bytes{0x06, 6, 1, 3, 0x10, 0x41, 9, 2, 7, 0x22, 0xC0, 4, 0, 0, 0x00, 0x00, 7, 3, 0, 0x00, 0x02});
}

// Catalog-row inputs (catalog_read_fuzz.cpp): byte 0 the flags (bit 0 the
// inline field has a value, bit 1 the large-object column has one, bit 2 a
// large object is written first, bit 3 the inline text is terminated),
// bytes 1-2 the inline length, 3-10 data_len, 11-18 the version (all
// little-endian), 19-20 the large object's length; then the pattern.
void catalogReadSeed(const char *name, uint8_t flags, uint16_t inlineLen, uint64_t dataLen, uint64_t version,
                     uint16_t blobLen, const std::string &pattern) {
    Bytes b{flags, static_cast<uint8_t>(inlineLen), static_cast<uint8_t>(inlineLen >> 8)};
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(dataLen >> (8 * i)));
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(version >> (8 * i)));
    b.push_back(static_cast<uint8_t>(blobLen));
    b.push_back(static_cast<uint8_t>(blobLen >> 8));
    b.insert(b.end(), pattern.begin(), pattern.end());
    write("catalog_read", name, b);
}

void catalogReadSeeds() {
    catalogReadSeed("inline_text", 0x09, 5, 5, 7, 0, "hello");
    catalogReadSeed("inline_longest", 0x09, 63479, 63479, 2, 0, "{}");
    catalogReadSeed("inline_without_terminator", 0x01, 0, 63480, 1, 0, "x");
    catalogReadSeed("inline_length_disagrees", 0x09, 5, 4, 1, 0, "hello");
    catalogReadSeed("inline_ends_early", 0x09, 10, 10, 1, 0, std::string("ab\0cd", 5));
    catalogReadSeed("large_object", 0x0E, 0, 0, 3, 19999, "json ");
    catalogReadSeed("large_object_with_zero", 0x06, 0, 0, 3, 300, std::string("a\0b", 3));
    catalogReadSeed("large_object_flag_without_one", 0x02, 0, 0, 4, 0, "");
    catalogReadSeed("large_object_flag_clear", 0x04, 0, 0, 4, 100, "z");
    catalogReadSeed("both_flags", 0x0F, 3, 3, 5, 10, "abc");
    catalogReadSeed("neither_flag", 0x08, 3, 3, 5, 0, "abc");
    catalogReadSeed("largest_version", 0x09, 1, 1, UINT64_MAX, 0, "{");
}

// Vacuum option texts (vacuum_request_fuzz.cpp), the target's tables being
// "owner" and "member".
void vacuumRequestSeeds() {
    const struct {
        const char *name;
        const char *text;
    } seeds[] = {
        {"empty", ""},
        {"best", "best=true"},
        {"flags_out_of_order", "new_pack=yes;FIRST=on"},
        {"first_and_best", "first=true;best=true"},
        {"tables", "tables=owner,member"},
        {"tables_and_schema", "schema=true;tables=member"},
        {"tables_and_best", "tables=owner;best=1"},
        {"unknown_table", "tables=nosuch"},
        {"server_setting", "vacuum_percentage=30;new_pack=true"},
        {"handle_option", "cache_size=100"},
        {"bad_boolean", "best=maybe"},
        {"no_value", "schema=;tables="},
    };
    for (const auto &s : seeds) write("vacuum_request", s.name, text(s.text));
}

// Error formats (error_format_fuzz.cpp): byte 0 picks the status (0 a
// failure, 2 a warning, 4 a code the error table lacks), byte 1 the flags
// (1 info, 2 source file, 4 function name), the rest is the format.
void errorFormatSeeds() {
    const struct {
        const char *name;
        uint8_t status, flags;
        std::string format;
    } seeds[] = {
        {"default", 0, 4, ""},
        {"default_with_info", 0, 7, ""},
        {"code_name_line_in_bars", 0, 2, "%N|%E|%L|%Q"},
        {"trailing_separator", 1, 0, "%T: "},
        {"lone_percent_at_the_end", 0, 0, "abc%"},
        {"unknown_directives", 0, 0, "%%x%Zy%"},
        {"every_directive", 0, 7, "%A %C %D %E %F %I %L %N %S %T %t"},
        {"warning", 2, 0, "%T/%t %N %E: %D"},
        {"not_in_the_table", 4, 7, "%N|%E|%D|%I|%F|%L|%T|%A"},
        {"long_literal_run", 0, 4, std::string(10000, 'X') + "%E" + std::string(5000, 'Y') + "%S"},
    };
    for (const auto &s : seeds) {
        Bytes b{s.status, s.flags};
        b.insert(b.end(), s.format.begin(), s.format.end());
        write("error_format", s.name, b);
    }
}

// Statement packets: hand-built ones of several kinds, each checked, and a
// few that the check refuses.
void stmtPacketSeeds() {
    const std::pair<const char *, Bytes> good[] = {
        {"select_keyfind_subquery", pktsample::selectKeyFind().build()},
        {"select_constant", pktsample::selectConstant()},
        {"select_join_grouped_sorted", pktsample::selectJoin().build()},
        {"update_positioned", pktsample::updatePositioned()},
        {"insert_select", pktsample::insert(true)},
        {"procedure", pktsample::procedure().build()},
        {"trigger", pktsample::trigger().build()},
        {"call", pktsample::call("db1.p2", 2, {1, 2, 3})},
        {"ddl_create_table", pktsample::ddl(zddlCRTABLE, 0, "CREATE TABLE t (a INT)")},
        {"commit", pktsample::trans(sqlCOMMIT, "")},
        {"set_string", pktsample::setString(7, "abc")},
        {"start", pktsample::start("tx", "db1", {{ZSQL_START_READ, {0x10001, 0x10002}}})},
        {"lock", pktsample::lockTables({{1, {}, lockREAD}})},
        {"open_union", pktsample::dbUnion("u", "db1|db2")},
    };
    for (const auto &[name, bytes] : good) {
        require(pktValidate(bytes.data(), bytes.size()) == sOKAY, name);
        write("stmt_packet", name, bytes);
    }
    Bytes cut = pktsample::selectKeyFind().build();
    cut.resize(cut.size() - 8);
    Bytes oddSize = pktsample::ddl(zddlDROPDB, 1, "d");
    pktsample::put(oddSize, offsetof(STMT_HDR, pktsz), uint32_t{20});
    Bytes noType = pktsample::trans(sqlCOMMIT, "x");
    pktsample::put(noType, offsetof(STMT_HDR, stype), uint32_t{sqlDROPDB});
    for (const auto &[name, bytes] : {std::pair<const char *, const Bytes &>{"bad_select_cut", cut},
                                      {"bad_pktsz_odd", oddSize},
                                      {"bad_stype_dropdb", noType}}) {
        require(pktValidate(bytes.data(), bytes.size()) == eDBCORRUPTED, name);
        write("stmt_packet", name, bytes);
    }
}

// Cache files of compiled routines: the 4-byte length, then the packet.
void routineCacheSeeds() {
    auto file = [](const Bytes &pkt, uint32_t len) {
        Bytes b(sizeof len);
        std::memcpy(b.data(), &len, sizeof len);
        b.insert(b.end(), pkt.begin(), pkt.end());
        return b;
    };
    const Bytes proc = pktsample::procedure().build();
    const Bytes trig = pktsample::trigger().build();
    pktsample::Routine bare;
    const Bytes small = bare.build();
    const auto len = [](const Bytes &b) { return static_cast<uint32_t>(b.size()); };
    for (const auto &[name, pkt] :
         {std::pair<const char *, const Bytes &>{"procedure", proc}, {"trigger", trig}, {"empty_procedure", small}}) {
        const Bytes b = file(pkt, len(pkt));
        require(catCheckSSP(b.data(), b.size(), nullptr, nullptr) == sOKAY, name);
        write("routine_cache", name, b);
    }
    Bytes otherTag = small;
    std::memcpy(otherTag.data() + offsetof(CRPROC_STMT, ver), "PRC$V04", 8);
    Bytes trailing = file(small, len(small));
    trailing.insert(trailing.end(), {0xAA, 0xBB, 0xCC});
    require(catCheckSSP(trailing.data(), trailing.size(), "p1", nullptr) == sOKAY, "trailing");
    write("routine_cache", "bytes_after_packet", trailing);
    const std::pair<const char *, Bytes> bad[] = {
        {"bad_three_bytes", Bytes{1, 0, 0}},
        {"bad_length_100_over_80", file(Bytes(small.begin(), small.begin() + 80), 100)},
        {"bad_length_not_pktsz", file(Bytes(small.begin(), small.end() - 8), len(small) - 8)},
        {"bad_format_tag", file(otherTag, len(otherTag))},
    };
    for (const auto &[name, b] : bad) {
        require(catCheckSSP(b.data(), b.size(), nullptr, nullptr) != sOKAY, name);
        write("routine_cache", name, b);
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    require(psp_init() == sOKAY, "psp_init");
    g_tag = PSP_CREATE_TAG(nullptr, 0, BLOCK_ALLOCATOR);
    require(g_tag != nullptr, "tag");
    LZMA lzma = nullptr;
    require(b_lzmaCreate(&lzma) == sOKAY, "lzma");
    g_lzma = lzma;

    base64Seeds();
    varintSeeds();
    uuidSeeds();
    textparseSeeds();
    convertEscapesSeeds();
    convertFromTextSeeds();
    utf8Seeds();
    utf16ReaderSeeds();
    typedstreamSeeds();
    decoderSeeds();
    lzmaSeeds(lzma);
    lzwSeeds();
    itemFrameSeeds(lzma);
    rowSeeds();
    nodeEncodingSeeds();
    unpackSeeds();
    cmdlineSeeds();
    idindexSeeds();
    markSeeds();
    searchValueSeeds();
    btreeIndexSeeds();
    hashIndexSeeds();
    rtreeIndexSeeds();
    avlIndexSeeds();
    keyScanSeeds();
    blobChunkSeeds();
    vacuumRequestSeeds();
    errorFormatSeeds();
    catalogReadSeeds();
    stmtPacketSeeds();
    routineCacheSeeds();

    b_lzmaDestroy(lzma);
    return 0;
}

// libFuzzer target for the JSON pull reader.
//
// The input is walked as a document through a memory source, with next pair
// inside objects and next value elsewhere, in a block of exactly its size so
// that a read past the end shows. Properties that must hold for any bytes:
// every call gives sOKAY or eSYNTAX (memory does not run out here); the out
// type agrees with the value record; a container end comes only while one is
// open and closes the one the walker opened last; texts handed out are
// terminated. After a failure the walk goes on (the reader stands after the
// offending token), bounded by the input's length. A second walk with no
// value records must see the same types and codes, and a third through a
// source the reader does not know as text in memory (so the lexer reads
// every token, none cut directly) the same values too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/psp.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fputs("json_reader_fuzz: property violated: ", stderr);
        fputs(what, stderr);
        fputc('\n', stderr);
        abort();
    }
}

// One step's outcome: the code, and the type when it succeeded; with
// value records, the name and value as text.
struct Step {
    KIV_RETCODE rc;
    KIV_JSON_VALTYPE type;
    std::string value;
    bool operator==(const Step &o) const { return rc == o.rc && (rc != sOKAY || type == o.type); }
};

// The name (inside an object) and the value, exactly: doubles by their bits.
std::string valueText(const char *name, const KIV_JSON_VAL &v) {
    std::string out = name != nullptr ? std::string(name) + ":" : std::string();
    switch (v.type) {
        case jvNUMBER:
            return out + "N" + std::to_string(v.v.num);
        case jvDOUBLE: {
            uint64_t bits = 0;
            memcpy(&bits, &v.v.dbl, sizeof bits);
            return out + "D" + std::to_string(bits);
        }
        case jvSTRING:
            return out + "S" + v.v.str;
        case jvBOOLEAN:
            return out + (v.v.flag ? "T" : "F");
        default:
            return out;
    }
}

// A memory source read a character at a time by a function of its own: the
// reader cannot tell it is text in memory.
KIV_RETCODE readThroughCalls(KIV_INPUT_OBJ input, B_CHAR *ch) { return b_inputReadMemory(input, ch); }

std::vector<Step> walk(const char *bytes, size_t size, bool records, bool lexerOnly = false) {
    std::vector<Step> steps;
    PSP_MEMTAG tag = nullptr;
    check(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) == sOKAY, "tag");
    KIV_INPUT_OBJ input = nullptr;
    check(b_inputCreateFromMemory(&input, bytes, size, tag) == sOKAY, "input");
    if (lexerOnly) input->readFcn = readThroughCalls;
    KIV_JSON_OBJ r = nullptr;
    check(b_jsonOpen(&r, input) == sOKAY, "open");
    std::vector<KIV_JSON_VALTYPE> open;
    const size_t limit = size + 4; // every successful call consumes at least a byte
    for (size_t i = 0; i < limit; i++) {
        KIV_JSON_VALTYPE t = jvNOVAL;
        KIV_JSON_VAL v{};
        KIV_RETCODE rc;
        std::string value;
        const bool inObject = !open.empty() && open.back() == jvOBJECT;
        if (inObject) {
            KIV_JSON_PAIR p{};
            rc = b_jsonNextPair(r, &t, records ? &p : nullptr);
            if (rc == sOKAY && records) {
                check(t == p.value.type, "pair type");
                if (t != jvEND) check(p.name != nullptr && strlen(p.name) < size, "pair name");
                if (t == jvSTRING) check(strlen(p.value.v.str) <= 2 * size, "pair text");
                value = valueText(p.name, p.value);
                b_jsonFreePair(r, &p);
            }
        } else {
            rc = b_jsonNextValue(r, &t, records ? &v : nullptr);
            if (rc == sOKAY && records) {
                check(t == v.type, "value type");
                if (t == jvSTRING) check(strlen(v.v.str) <= 2 * size, "value text");
                value = valueText(nullptr, v);
            }
        }
        check(rc == sOKAY || rc == eSYNTAX, "result code");
        steps.push_back({rc, t, value});
        if (rc != sOKAY) continue;
        check(t >= jvEND && t <= jvNULL && t != jvNOVAL, "type range");
        if (t == jvARRAY || t == jvOBJECT) open.push_back(t);
        if (t == jvEND) {
            check(!open.empty(), "end with nothing open");
            open.pop_back();
        }
    }
    b_jsonClose(r);
    b_inputClose(input);
    PSP_FREE_TAG(tag);
    return steps;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    check(psp_init() == sOKAY, "psp_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
    if (size != 0) memcpy(bytes.get(), data, size);
    const std::vector<Step> full = walk(bytes.get(), size, true);
    const std::vector<Step> typesOnly = walk(bytes.get(), size, false);
    check(full == typesOnly, "walks with and without records differ");
    const std::vector<Step> lexed = walk(bytes.get(), size, true, true);
    check(full == lexed, "walks with and without the shortcut differ");
    for (size_t i = 0; i < full.size(); i++)
        check(full[i].value == lexed[i].value, "values with and without the shortcut differ");
    return 0;
}

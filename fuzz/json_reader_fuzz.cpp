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
// value records must see the same types and codes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// One step's outcome: the code, and the type when it succeeded.
struct Step {
    KIV_RETCODE rc;
    KIV_JSON_VALTYPE type;
    bool operator==(const Step &o) const { return rc == o.rc && (rc != sOKAY || type == o.type); }
};

std::vector<Step> walk(const char *bytes, size_t size, bool records) {
    std::vector<Step> steps;
    PSP_MEMTAG tag = nullptr;
    check(psp_createTagEx_rc(nullptr, 0, BLOCK_ALLOCATOR, nullptr, nullptr, &tag, __FILE__, __LINE__) == sOKAY, "tag");
    KIV_INPUT_OBJ input = nullptr;
    check(b_inputCreateFromMemory(&input, bytes, size, tag) == sOKAY, "input");
    KIV_JSON_OBJ r = nullptr;
    check(b_jsonOpen(&r, input) == sOKAY, "open");
    std::vector<KIV_JSON_VALTYPE> open;
    const size_t limit = size + 4; // every successful call consumes at least a byte
    for (size_t i = 0; i < limit; i++) {
        KIV_JSON_VALTYPE t = jvNOVAL;
        KIV_JSON_VAL v{};
        KIV_RETCODE rc;
        const bool inObject = !open.empty() && open.back() == jvOBJECT;
        if (inObject) {
            KIV_JSON_PAIR p{};
            rc = b_jsonNextPair(r, &t, records ? &p : nullptr);
            if (rc == sOKAY && records) {
                check(t == p.value.type, "pair type");
                if (t != jvEND) check(p.name != nullptr && strlen(p.name) < size, "pair name");
                if (t == jvSTRING) check(strlen(p.value.v.str) <= 2 * size, "pair text");
                b_jsonFreePair(r, &p);
            }
        } else {
            rc = b_jsonNextValue(r, &t, records ? &v : nullptr);
            if (rc == sOKAY && records) {
                check(t == v.type, "value type");
                if (t == jvSTRING) check(strlen(v.v.str) <= 2 * size, "value text");
            }
        }
        check(rc == sOKAY || rc == eSYNTAX, "result code");
        steps.push_back({rc, t});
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
    return 0;
}

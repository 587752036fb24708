// cat_capture.h - a print callback for the catalog generator's tests that
// collects the text, counts its calls and can fail the n-th call; and a walk
// of a generated document through the JSON reader that gives back every
// string value with its key, so that tests see what a loader would read.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "ddl/catalog/cat_generate.h"
#include "base/parse/input_source.h"
#include "base/parse/json_reader.h"
#include "psp/psp.h"
#include "psp/psp_format.h"

namespace kivtest {

struct Capture {
    std::string text;
    int calls = 0;
    int failAt = 0; // the call (from 1) that fails; 0: none
    KIV_RETCODE failCode = eFILEIO;
};

KIV_RETCODE capturePrint(void *catf, const char *format, ...) PSP_PRINTF_LIKE(2, 3);
inline KIV_RETCODE capturePrint(void *catf, const char *format, ...) {
    auto *c = static_cast<Capture *>(catf);
    if (++c->calls == c->failAt) return c->failCode;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = psp_vsnprintf(nullptr, 0, format, args);
    va_end(args);
    EXPECT_GE(n, 0) << format;
    if (n > 0) {
        std::string piece(static_cast<size_t>(n) + 1, '\0');
        EXPECT_EQ(n, psp_vsnprintf(piece.data(), piece.size(), format, again));
        c->text.append(piece.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return sOKAY;
}

// The whole document of sch; the generator must succeed.
inline std::string generate(SCH_INFO_C sch) {
    Capture c;
    EXPECT_EQ(sOKAY, catGenerate(sch, capturePrint, &c));
    return c.text;
}

// The string values of a JSON text in document order, each with its key
// ("" inside arrays). The reader must walk the whole text without a fault.
inline std::vector<std::pair<std::string, std::string>> readStrings(const std::string &json) {
    std::vector<std::pair<std::string, std::string>> out;
    KIV_INPUT_OBJ input = nullptr;
    EXPECT_EQ(sOKAY, b_inputCreateFromMemory(&input, json.data(), json.size(), PSP_TAG_GLOBAL));
    KIV_JSON_OBJ reader = nullptr;
    EXPECT_EQ(sOKAY, b_jsonOpen(&reader, input));
    std::vector<KIV_JSON_VALTYPE> open; // the containers entered
    bool started = false;
    while (!started || !open.empty()) {
        started = true;
        KIV_JSON_VALTYPE type = jvNOVAL;
        KIV_JSON_VAL value{};
        std::string key;
        KIV_RETCODE rc;
        KIV_JSON_PAIR pair{};
        if (!open.empty() && open.back() == jvOBJECT) {
            rc = b_jsonNextPair(reader, &type, &pair);
            if (pair.name != nullptr) key = pair.name;
            value = pair.value;
        } else {
            rc = b_jsonNextValue(reader, &type, &value);
        }
        if (rc != sOKAY) {
            ADD_FAILURE() << "the JSON reader failed with " << rc << " after " << out.size() << " strings";
            break;
        }
        if (type == jvEND) open.pop_back();
        if (type == jvOBJECT || type == jvARRAY) open.push_back(type);
        if (type == jvSTRING) out.emplace_back(key, value.v.str);
    }
    b_jsonClose(reader);
    b_inputClose(input);
    return out;
}

// The string values under one key, in document order.
inline std::vector<std::string> stringsOf(const std::vector<std::pair<std::string, std::string>> &all,
                                          const std::string &key) {
    std::vector<std::string> out;
    for (const auto &[k, v] : all)
        if (k == key) out.push_back(v);
    return out;
}

} // namespace kivtest

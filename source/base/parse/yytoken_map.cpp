// yytoken_map.cpp - b_yyTokenNumber and b_yyTokenCode, the one place where
// token codes (the shared lexer's token types, character literals, a
// grammar's named terminals) and the generator's internal token numbers are
// turned into each other (see yyparse.h).
//
// The generator numbers terminals densely from 1 (end of input, then the
// error token, then its unknown token, then the grammar's own) and writes
// three maps from codes to those numbers: yytok1 indexed by small codes
// (characters), yytok2 indexed from yyprivate (terminals it numbered
// itself), and yytok3, pairs for terminals declared with other numbers.
#include "base/parse/yyparse.h"

#include "psp/kiv_assert.h"

namespace {

// The generator's unknown token is the second of the codes it numbers itself
// (the first is the error token).
int16_t unknownToken(const B_YYTABLES *tab) {
    KIV_ASSERT(tab->yyntok2 >= 2);
    return tab->yytok2[1];
}

} // namespace

KIV_EXPORT int16_t b_yyTokenNumber(const B_YYTABLES *tab, int32_t code) {
    if (code == 0) return tab->yyeofcode;
    int16_t token = 0;
    if (code < 0) {
        token = 0;
    } else if (static_cast<size_t>(code) < tab->yyntok1) {
        token = tab->yytok1[code];
    } else if (code >= tab->yyprivate && static_cast<size_t>(code - tab->yyprivate) < tab->yyntok2) {
        token = tab->yytok2[code - tab->yyprivate];
    } else {
        for (size_t i = 0; i + 1 < tab->yyntok3 && tab->yytok3[i] != 0; i += 2) {
            if (tab->yytok3[i] == code) {
                token = static_cast<int16_t>(tab->yytok3[i + 1]);
                break;
            }
        }
    }
    // The error token is the parser's own: no input token may pose as it.
    if (token == 0 || token == tab->yyerrcode) token = unknownToken(tab);
    return token;
}

int32_t b_yyTokenCode(const B_YYTABLES *tab, int16_t token) {
    if (token <= 0 || token == tab->yyeofcode || token == tab->yyerrcode || token == unknownToken(tab)) return -1;
    for (size_t c = 1; c < tab->yyntok1; ++c)
        if (tab->yytok1[c] == token) return static_cast<int32_t>(c);
    for (size_t i = 0; i < tab->yyntok2; ++i)
        if (tab->yytok2[i] == token) return tab->yyprivate + static_cast<int32_t>(i);
    for (size_t i = 0; i + 1 < tab->yyntok3 && tab->yytok3[i] != 0; i += 2)
        if (tab->yytok3[i + 1] == token) return static_cast<int32_t>(tab->yytok3[i]);
    return -1;
}

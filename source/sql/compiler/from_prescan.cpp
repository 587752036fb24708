// from_prescan.cpp - sscTabscan: the tables of a query block's FROM list,
// entered in the block before the grammar reads its select list
// (select_compile.h).
//
// The select list names columns of tables that only the FROM list after it
// introduces, so the scan reads ahead with the statement's own lexer: past
// the select list (parentheses balanced, so nothing of a subquery counts) to
// the block's FROM at depth 0, then the table references with their joins,
// up to the token that ends the FROM clause. Only the shape of the FROM
// list is read; everything else is skipped, so every select list the
// grammar accepts is passed over alike.
//
// Afterwards the lexer stands exactly where it stood: the input, position
// and pushed-back character through a rewind point, and by hand what a
// token read changes besides: the token put back, the type and text of the
// last token read (a heading starts with them, a syntax error quotes them)
// and the heading save, which is held off while the scan reads.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/errors/errorapi.h"
#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/tag_new.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_compile.h"
#include "sql/compiler/select_compile.h"
#include "sql/compiler/sql_compiler.h"
#include "sql/lexer/ssc_lex.h"
#include "sql/sql_tokens.h"

namespace {

// The block's table entries grow by this many.
constexpr uint16_t kTabdataStep = 5;
// Parenthesised joins nested deeper than this end the scan unread; the
// scan's recursion stays bounded whatever the text.
constexpr int kMaxJoinNesting = 64;
// A token the base lexer refused: the scan ends there, and the grammar
// reports the fault when it reaches it.
constexpr int32_t kLexFault = -1;

// The keywords that are names wherever a name is expected (the grammar's
// name rule): tables and correlation names may be spelt with them.
constexpr int32_t kNameKeywords[] = {
    K_AFTER,      K_ASC,       K_AUTO,    K_AUTOCOMMIT, K_AUTORUN, K_BEFORE,   K_CACHE,     K_CALL,       K_CASCADE,
    K_CATALOG,    K_CIRCULAR,  K_COLUMN,  K_COMMITTED,  K_COST,    K_CURRENCY, K_DATA,      K_DEBUG,      K_DEFERRED,
    K_DESC,       K_DIR,       K_DOMAIN,  K_EXCLUSIVE,  K_FACTOR,  K_FILE,     K_HISTOSIZE, K_IDINDEX,    K_INITIAL,
    K_INITIALIZE, K_LAST,      K_LOCK,    K_MANUAL,     K_MAXPGS,  K_MAXROWS,  K_MINS,      K_MODE,       K_MSECS,
    K_NEXT,       K_NORMAL,    K_NULLS,   K_OBJECT,     K_OFF,     K_ONE,      K_PAGESIZE,  K_PERSISTENT, K_RESTRICT,
    K_SAMPLING,   K_SCHEMA,    K_SECS,    K_SHARE,      K_SIZE,    K_SORT,     K_SORTED,    K_STATEMENT,  K_STATISTICS,
    K_TEMPORARY,  K_THOUSANDS, K_THREADS, K_THRESHOLD,  K_TIMEOUT, K_TYPE,     K_UNLOCK,    K_VIRTUAL,    K_VOLATILE,
    K_WILD,       K_WRITE,     K_XML,     K_ZONE,
};

bool isName(int32_t code) {
    return code == IDENTIFIER ||
           std::find(std::begin(kNameKeywords), std::end(kNameKeywords), code) != std::end(kNameKeywords);
}

// The tokens after which the FROM clause is over (a ")" closes the
// enclosing subquery).
bool endsFromClause(int32_t code) {
    switch (code) {
        case EOS:
        case ';':
        case ')':
        case K_ORDER:
        case K_LIMIT:
        case K_FOR:
        case K_WHERE:
        case K_HAVING:
        case K_GROUP:
        case K_END:
            return true;
        default:
            return false;
    }
}

// The words a join starts with.
bool startsJoin(int32_t code) {
    switch (code) {
        case K_JOIN:
        case K_CROSS:
        case K_NAT:
        case K_INNER:
        case K_LEFT:
        case K_RIGHT:
        case K_FULL:
            return true;
        default:
            return false;
    }
}

// Holds the lexer for a scan and puts it back as it was when the scan
// ends, by a return or by a raise (a raise ends the statement, but the
// lexer then still stands where the statement's parse left it).
class LexerHold {
  public:
    explicit LexerHold(PARSE_STATE *psp) : lex_(psp->hLex) {
        KIV_ASSERT(lex_ != nullptr && lex_->input != nullptr && lex_->tokbuf != nullptr);
        // The token text is copied first: a raise below leaves nothing to
        // put back.
        tokpos_ = lex_->tokpos;
        KIV_ASSERT(tokpos_ < lex_->szTokbuf);
        tokText_ = kiv::tagNewArray<char>(lex_->usertag, tokpos_ + 1);
        if (tokText_ == nullptr) sqlRaiseAt(psp, eNOMEMORY, nullptr, nullptr);
        memcpy(tokText_, lex_->tokbuf, tokpos_ + 1);
        const KIV_RETCODE rc = b_lexCreateRewindPoint(lex_, &point_);
        if (rc != sOKAY) {
            PSP_FREE_MEM(tokText_, lex_->usertag);
            sqlRaiseAt(psp, rc, nullptr, nullptr);
        }
        putback_ = lex_->putback;
        toktype_ = lex_->toktype;
        saveexpr_ = lex_->saveexpr;
        lex_->saveexpr = KIV_FALSE;
    }
    ~LexerHold() {
        // A rewind of text in memory cannot fail; should one of another
        // source fail, the parse that goes on reports what it then reads.
        const KIV_RETCODE rc = b_lexRewind(lex_, point_);
        KIV_ASSERT(rc == sOKAY);
        (void)rc;
        lex_->putback = putback_;
        lex_->toktype = toktype_;
        lex_->saveexpr = saveexpr_;
        KIV_ASSERT(tokpos_ < lex_->szTokbuf); // the buffer only grows
        memcpy(lex_->tokbuf, tokText_, tokpos_ + 1);
        lex_->tokpos = tokpos_;
        PSP_FREE_MEM(point_, lex_->usertag);
        PSP_FREE_MEM(tokText_, lex_->usertag);
    }
    LexerHold(const LexerHold &) = delete;
    LexerHold &operator=(const LexerHold &) = delete;

  private:
    B_LEX lex_;
    B_LEX_REWIND_POINT *point_ = nullptr;
    B_TOKEN putback_{};
    B_TOKTYPE toktype_ = tokEOS;
    char *tokText_ = nullptr;
    size_t tokpos_ = 0;
    KIV_BOOL_T saveexpr_ = KIV_FALSE;
};

struct Token {
    int32_t code = EOS;
    YYSTYPE v{};
};

// The scan of one block: tokens with two of look-ahead, and the readers of
// the FROM list's phrases. Each reader returns false when the text does not
// read as that phrase.
class Prescan {
  public:
    Prescan(PARSE_STATE *psp, SELECT_DATA *sdp) : psp_(psp), sdp_(sdp) {}

    bool run() {
        if (peek().code == K_SELECT) (void)next();
        switch (skipSelectList()) {
            case ListEnd::kFrom:
                return fromList();
            case ListEnd::kBlockEnd:
                return true; // no FROM: no tables
            case ListEnd::kFault:
                break;
        }
        return false;
    }

  private:
    // ---- tokens ----------------------------------------------------------

    // The next token of the lexer. A base-lexer fault becomes kLexFault
    // unless it is a failed allocation, which sscLexCode raises. After the
    // end or a fault, that token comes again.
    Token read() {
        if (ended_) return end_;
        Token t;
        B_TOKEN raw{};
        if (b_lexGet(psp_->hLex, &raw) == tokERROR && raw.v.str != kiv::kLexMsgNoMemory) {
            t.code = kLexFault;
        } else {
            b_lexPutback(psp_->hLex, &raw);
            t.code = sscLexCode(psp_, &t.v);
        }
        if (t.code == kLexFault || t.code == EOS) {
            ended_ = true;
            end_ = t;
        }
        return t;
    }
    const Token &peek(int n = 0) {
        KIV_ASSERT(n >= 0 && n < kLookahead);
        while (count_ <= n) ahead_[count_++] = read();
        return ahead_[n];
    }
    Token next() {
        (void)peek();
        Token t = ahead_[0];
        for (int i = 1; i < count_; ++i) ahead_[i - 1] = ahead_[i];
        --count_;
        return t;
    }

    // ---- phrases ---------------------------------------------------------

    enum class ListEnd { kFrom, kBlockEnd, kFault };

    // Passes over the select list up to the block's FROM (read), or to the
    // end of the block or of the text. The END of a CASE expression is
    // passed over with it: only an END outside every CASE ends the block.
    ListEnd skipSelectList() {
        for (int depth = 0, cases = 0;;) {
            const int32_t code = next().code;
            if (code == kLexFault) return ListEnd::kFault;
            if (code == EOS) return ListEnd::kBlockEnd;
            if (code == K_CASE) {
                ++cases;
            } else if (code == K_END && cases > 0) {
                --cases;
            } else if (code == '(') {
                ++depth;
            } else if (code == ')') {
                if (depth == 0) return ListEnd::kBlockEnd;
                --depth;
            } else if (depth == 0) {
                if (code == K_FROM) return ListEnd::kFrom;
                if (endsFromClause(code)) return ListEnd::kBlockEnd;
            }
        }
    }

    // table-ref , ... up to the end of the FROM clause.
    bool fromList() {
        for (;;) {
            if (!tableRef(0)) return false;
            const int32_t code = next().code;
            if (code != ',') return endsFromClause(code);
        }
    }

    // A simple table or a parenthesised join, then the joins that follow.
    bool tableRef(int nesting) {
        if (!primary(nesting)) return false;
        while (startsJoin(peek().code))
            if (!join(nesting)) return false;
        return true;
    }

    // [db.]table [[AS] correlation] | ( table-ref ).
    bool primary(int nesting) {
        const Token first = next();
        if (first.code == '(') {
            // A query in FROM: the grammar refuses it with its own error.
            if (peek().code == K_SELECT || nesting >= kMaxJoinNesting) return false;
            return tableRef(nesting + 1) && next().code == ')';
        }
        if (!isName(first.code)) return false;
        const Token *db = nullptr;
        Token table = first;
        if (peek().code == '.') {
            (void)next();
            table = next();
            if (!isName(table.code)) return false;
            db = &first;
        }
        const char *corrnm = nullptr;
        if (peek().code == K_AS) {
            (void)next();
            if (!isName(peek().code)) return false;
            corrnm = next().v.tok.tid;
        } else if (isName(peek().code)) {
            corrnm = next().v.tok.tid;
        }
        enter(db, table, corrnm);
        return true;
    }

    // CROSS JOIN right | NATURAL [type] JOIN right | [type] JOIN right
    // [ON condition | USING ( names )]; type INNER, LEFT, RIGHT or FULL,
    // the last three with an optional OUTER.
    bool join(int nesting) {
        Token t = next();
        const bool cross = t.code == K_CROSS;
        const bool natural = t.code == K_NAT;
        if (cross || natural) t = next();
        if (!cross) {
            if (t.code == K_INNER) {
                t = next();
            } else if (t.code == K_LEFT || t.code == K_RIGHT || t.code == K_FULL) {
                t = next();
                if (t.code == K_OUTER) t = next();
            }
        }
        if (t.code != K_JOIN || !primary(nesting)) return false;
        if (cross || natural) return true;
        if (peek().code == K_ON) {
            (void)next();
            return skipCondition();
        }
        if (peek().code == K_USING) {
            (void)next();
            return next().code == '(' && skipToClose();
        }
        return true;
    }

    // Passes over an ON condition up to the next join, comma or end of the
    // clause at its own depth (not read). LEFT( and RIGHT( are calls there.
    bool skipCondition() {
        for (int depth = 0, cases = 0;;) {
            const int32_t code = peek().code;
            if (code == kLexFault) return false;
            if (code == EOS) return true;
            if (code == K_CASE) {
                ++cases;
            } else if (code == K_END && cases > 0) {
                --cases;
            } else if (code == '(') {
                ++depth;
            } else if (code == ')') {
                if (depth == 0) return true;
                --depth;
            } else if (depth == 0) {
                if (code == ',' || endsFromClause(code)) return true;
                const bool call = (code == K_LEFT || code == K_RIGHT) && peek(1).code == '(';
                if (startsJoin(code) && !call) return true;
            }
            (void)next();
        }
    }

    // Passes over the rest of a parenthesised phrase whose "(" was read.
    bool skipToClose() {
        for (int depth = 0;;) {
            const int32_t code = next().code;
            if (code == kLexFault || code == EOS) return false;
            if (code == '(') {
                ++depth;
            } else if (code == ')') {
                if (depth == 0) return true;
                --depth;
            }
        }
    }

    // ---- table entries ---------------------------------------------------

    // Enters [db.]table with its correlation name (NULL: none) in the block.
    void enter(const Token *db, const Token &table, const char *corrnm) {
        const char *name = table.v.tok.tid;
        KIV_ASSERT(name != nullptr && (db == nullptr || db->v.tok.tid != nullptr));
        const QUAL_ID qid{name, db != nullptr ? db->v.tok.tid : nullptr};
        ZSQL_DBID dbno = 0;
        KIV_TBL_INDEX tblNdx = 0;
        const KIV_RETCODE rc = catFindTable(psp_->hstmt, psp_->hdbc, &qid, &dbno, &tblNdx);
        if (rc != sOKAY) sqlRaiseAt(psp_, rc, name, &table.v.pos);
        KIV_ASSERT(dbno < psp_->hdbc->nodbs);
        for (uint16_t i = 0; i < sdp_->notabs; ++i) {
            const TABLE_ACCESS &e = sdp_->tabdata[i];
            if (e.dbno == dbno && e.tblNdx == tblNdx && sameCorrelation(e.corrnm, corrnm))
                sqlRaiseAt(psp_, eSQL_TABLEREF, name, &table.v.pos);
        }
        kiv::expr::growFor(psp_, sdp_->tabdata, sdp_->maxtabs, sdp_->notabs, kTabdataStep);
        TABLE_ACCESS &e = sdp_->tabdata[sdp_->notabs];
        e = TABLE_ACCESS{};
        e.dbno = dbno;
        e.tblNdx = tblNdx;
        e.stepno = -1; // the grammar numbers the table when it reaches it
        if (corrnm != nullptr) {
            e.corrnm = kiv::tagStrdup(psp_->parsetag, corrnm);
            if (e.corrnm == nullptr) sqlRaiseAt(psp_, eNOMEMORY, name, &table.v.pos);
        }
        ++sdp_->notabs;
        KIV_ASSERT(sdp_->notabs <= sdp_->maxtabs);
    }

    // Correlation names compare without regard to case; two absent names
    // are the same.
    static bool sameCorrelation(const char *a, const char *b) {
        if (a == nullptr || b == nullptr) return a == b;
        return strcasecmp(a, b) == 0;
    }

    static constexpr int kLookahead = 2;

    PARSE_STATE *psp_;
    SELECT_DATA *sdp_;
    Token ahead_[kLookahead];
    int count_ = 0;
    bool ended_ = false;
    Token end_;
};

} // namespace

bool sscTabscan(PARSE_STATE *psp, SELECT_DATA *sdp) {
    KIV_ASSERT(psp != nullptr && sdp != nullptr && psp->hLex != nullptr);
    // A parse of one expression hands out its start token before the text;
    // a block opens only after it.
    KIV_ASSERT(psp->start_token == 0);
    KIV_ASSERT(sdp->notabs <= sdp->maxtabs);
    // A lexer never pointed at a text has nothing ahead: a block opened
    // outside a parse (built by hand) has no FROM list to read.
    if (psp->hLex->input == nullptr) return true;
    const LexerHold hold(psp);
    Prescan scan(psp, sdp);
    return scan.run();
}

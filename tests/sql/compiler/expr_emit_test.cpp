// expr_emit_test.cpp - emission of expression trees built through the
// constructors: for a table of expressions, the disassembler's listing of
// the emitted code equals a postfix printing of the tree (so the code gives
// the tree back, and every jump lands where the tree says: AND's skip behind
// its OP_AND, IF's SKIPIF_0 at the ELSE value, DONECASE behind ENDCASE);
// constants of every kind come back from their records; WHERE and HAVING
// positions, outer references, array descriptors, buffer growth and its
// limit; and the longest value of a table of expressions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/types/typeinfo.h"
#include "expr_run.h"
#include "kivbcd.h"
#include "kivuuid.h"
#include "psp/system/fault_inject.h"
#include "sql/catalog/open_db.h"
#include "sql/compiler/expr_code.h"
#include "base/schema/schema_read.h"
#include "core/db_structs.h"
#include <strings.h>

namespace {
// Everything carries the file's name: test files share translation units.
namespace expr_emit_test {

using namespace kivtest; // runExpr, colExpr, i16Expr, strExpr, listExpr, node, unary, the columns cI ...

using TreeBuild = std::function<EXPR_PTR(PARSE_STATE *, SELECT_DATA *)>;

// The constructors take their operands by address and hand back the result through an out
// parameter; taking the operands by value here gives each one an address, so calls can be nested
// as in the tables below.
EXPR_PTR triple(PARSE_STATE *p, OP_CODE op, EXPR_PTR a, EXPR_PTR b, EXPR_PTR c) {
    EXPR_PTR r{};
    sscExprTriple(op, &a, &b, &c, &r, p);
    return r;
}

// v may be nullptr for operators that carry no value of their own, as IS NULL does; arg becomes
// the single operand.
EXPR_PTR leafOver(PARSE_STATE *p, OP_CODE op, const KIV_VALUE *v, EXPR_PTR arg) {
    EXPR_PTR r{};
    sscExprLeaf(op, v, &arg, &r, p);
    return r;
}

// The argument count stored in the token is taken from args, so the two cannot disagree. With no
// arguments, as for DATABASE(), the constructor gets a null list pointer instead of an empty list.
EXPR_PTR scalarCall(PARSE_STATE *p, const char *name, FCN_CODE code, std::initializer_list<EXPR_PTR> args) {
    FCN_TOK tok{const_cast<char *>(name), static_cast<uint16_t>(args.size()), code};
    EXPR_PTR a = args.size() > 0 ? listExpr(p, args) : EXPR_PTR{};
    EXPR_PTR r{};
    sscExprScalar(&tok, args.size() > 0 ? &a : nullptr, &r, p);
    return r;
}

// The tested expression goes in beside the list, not inside it. The leaf that comes out holds both
// in one list, which is why Postfix prints the list length minus one as the item count.
EXPR_PTR in(PARSE_STATE *p, OP_CODE op, EXPR_PTR tested, std::initializer_list<EXPR_PTR> items) {
    EXPR_PTR l = listExpr(p, items), r{};
    sscExprInOrArray(op, &tested, &l, &r, p);
    return r;
}

EXPR_PTR i64Expr(PARSE_STATE *p, int64_t n) {
    KIV_VALUE v;
    kiv_valueInit(&v);
    kiv_valueSetInt64(&v, n);
    return valExpr(p, v);
}

// The tree printed in postfix order as the listing shows code ("#n text"),
// with the shapes the compiler gives each operator.
class Postfix {
  public:
    // Nothing is copied from the block: the outer-reference numbers are looked up in it while
    // printing, so they must be set before expr() is called and the block must outlive the
    // printer.
    explicit Postfix(const SELECT_DATA *sdp) : sdp_(sdp) {}

    // Recursive walk that appends one line per instruction. An absent operand adds no line, so
    // callers pass operands on without testing for them, and a list prints its members in order
    // with no line for the list itself.
    void expr(const EXPR_PTR &e) {
        switch (e.type) {
            case X_NULL:
                return;
            case X_LIST:
                for (const EXPR_LIST *i = e.p.list; i != nullptr; i = i->next) expr(i->expr);
                return;
            case X_NODE:
                return nodeOf(*e.p.node);
            case X_LEAF:
                return leafOf(*e.p.leaf);
        }
    }
    void add(const std::string &s) { lines_.push_back(s); }
    // Line numbers exist only as positions in lines_ and are written out here, at the end. That is
    // what lets land() name a target before the line at that position has been added.
    std::string text() const {
        std::string out;
        for (size_t i = 0; i < lines_.size(); i++) out += "#" + std::to_string(i) + " " + lines_[i] + "\n";
        return out;
    }

  private:
    // Spells out the kinds of constant that the tree table uses. Another type prints only its type
    // number, so a new case with, say, a double constant needs a branch here that matches the
    // listing.
    static std::string value(const KIV_VALUE &v) {
        switch (v.type) {
            case KIV_INT16:
                return "INT16 " + std::to_string(v.vt.i16v);
            case KIV_INT32:
                return "INT32 " + std::to_string(v.vt.i32v);
            case KIV_INT64:
                return "INT64 " + std::to_string(v.vt.i64v);
            case KIV_CHAR:
                return std::string("CHAR '") + v.vt.cv + "'";
            default:
                return "type " + std::to_string(v.type);
        }
    }
    // The listing's own names: what is checked here is the order of the
    // instructions and their operands, not their spelling.
    static std::string name(OP_CODE op) {
        const char *n = sscCodeOpName(static_cast<uint8_t>(op));
        return n != nullptr ? n : "op " + std::to_string(op);
    }
    // First half of a forward jump: the line goes in without its target, and the returned index is
    // what land() later needs to complete it. Each jump() must be paired with one land(), or the
    // line stays without its arrow.
    size_t jump(const char *what) {
        lines_.push_back(what);
        return lines_.size() - 1;
    }
    // The target is the line that will be added next, so land() has to be called right after the
    // last line to be skipped. With four lines present, #0 to #3, the text added is " -> #4".
    void land(size_t j) { lines_[j] += " -> #" + std::to_string(lines_.size()); }
    // Walks n links without testing for the end of the list, so n must be below count(l). The IF
    // branch relies on its leaf having exactly the three operands that triple() passed.
    const EXPR_PTR &item(const EXPR_LEAF &l, int n) {
        const EXPR_LIST *i = l.expr.p.list;
        while (n-- > 0) i = i->next;
        return i->expr;
    }
    // An operand that is not a list counts as 0, which covers a function called without arguments
    // such as new_guid.
    int count(const EXPR_LEAF &l) {
        int n = 0;
        for (const EXPR_LIST *i = l.expr.type == X_LIST ? l.expr.p.list : nullptr; i != nullptr; i = i->next) n++;
        return n;
    }

    // AND and OR put a conditional skip between their operands, other nodes print left, right,
    // operator. For operands a and b of one line each, AND gives #0 a, #1 skipif 0 -> #4, #2 b, #3
    // the operator: land() comes after add(), so the skip passes over the operator too.
    void nodeOf(const EXPR_NODE &n) {
        expr(n.left);
        if (n.op == OP_AND || n.op == OP_OR) {
            const size_t j = jump(n.op == OP_AND ? "skipif 0" : "skipif 1");
            expr(n.right);
            add(name(n.op));
            land(j);
            return;
        }
        expr(n.right);
        add(name(n.op));
    }

    // The value's int16 is read up front for the operators that store a number in it, such as a
    // column, a function code or a target type. Branches whose value holds something else, like
    // LIKE with its pattern, do not use the string.
    void leafOf(const EXPR_LEAF &l) {
        const std::string number = std::to_string(l.val.vt.i16v);
        switch (l.op) {
            case OP_READ:
                return add("read " + number);
            case OP_VALUE:
                return add("value " + value(l.val));
            case OP_FETCH:
                return add("fetch " + number);
            case OP_AGG:
                return add("aggregate " + number);
            case OP_AGGDIST:
                return add("aggregate distinct " + number);
            case OP_FOUND:
                return add("found");
            case OP_NOTFOUND:
                return add("not found");
            case OP_OREAD:
                // The leaf holds a column reference while the code holds the outer-reference
                // number, so the column is translated through tcols here just as the emitter has
                // to do it.
                return add("outer ref read OUTERREF " + std::to_string(sdp_->tcols[l.val.vt.i16v].outerref));
            // Condition, value and ELSE value are list items 0, 1 and 2. With one line each the
            // result is #0 if, #1 condition, #2 skipif 0 -> #5, #3 value, #4 done case -> #7, #5
            // ELSE value, #6 end case. The skip lands behind the done case, and the done case
            // lands behind the end case.
            case OP_IF: {
                add("if");
                expr(item(l, 0));
                const size_t skip = jump("skipif 0");
                expr(item(l, 1));
                const size_t done = jump("done case");
                land(skip);
                expr(item(l, 2));
                add("end case");
                land(done);
                return;
            }
            case OP_SCALAR:
                // The arguments come first and the function code last; unlike a system function,
                // no argument count is printed for a scalar function.
                expr(l.expr);
                return add("scalar " + number);
            case OP_IN:
            case OP_NOTIN:
                expr(l.expr);
                // The first list member is the tested expression, so J IN (1, 2, 3) has four
                // members and prints the count 3.
                return add(name(l.op) + " " + std::to_string(count(l) - 1));
            case OP_CONVERT:
                expr(l.expr);
                return add("convert " + number);
            case OP_CAST:
                expr(l.expr);
                // The 32-bit value packs two int16 numbers that the code carries as separate
                // constants, high half first. For 0x80050012 these are -32763 and 18; the casts to
                // int16_t are needed, as without them the first would print as 32773.
                add("value INT16 " + std::to_string(static_cast<int16_t>(l.val.vt.u32v >> 16)));
                add("value INT16 " + std::to_string(static_cast<int16_t>(l.val.vt.u32v & 0xFFFF)));
                return add("cast " + std::to_string(l.opdata));
            case OP_LIKE:
            case OP_NOTLIKE:
                expr(l.expr);
                // The pattern is not part of the operand list but sits in the leaf's own value, so
                // it is printed separately after the tested expression. The opdata follows the
                // operator name as a number: a backslash shows as 92.
                add("value " + value(l.val));
                return add(name(l.op) + " " + std::to_string(l.opdata));
            case OP_SUBQUERY:
                expr(l.expr);
                return add("subquery " + number);
            case OP_SYSUDF:
                expr(l.expr);
                // The argument count is an ordinary constant pushed behind the arguments, so
                // new_guid without arguments still gives a "value INT16 0" line ahead of the call.
                add("value INT16 " + std::to_string(count(l)));
                return add("system udf " + number);
            case OP_ARRAY:
                // Unlike the other operators, an array announces itself before its operands, and
                // each element is followed by a line with its index. An array of three single-line
                // elements therefore takes seven lines.
                add("array " + number);
                for (int i = 0; i < count(l); i++) {
                    expr(item(l, i));
                    add("array element " + std::to_string(i));
                }
                return;
            // Operators with nothing but operands end up here, for example IS, BETWEEN and the
            // formatted convert. An operator that carries extra data in its code needs a branch of
            // its own above, or the comparison fails.
            default:
                expr(l.expr);
                return add(name(l.op));
        }
    }

    const SELECT_DATA *sdp_;
    std::vector<std::string> lines_;
};

// The code is copied into a vector of just its length, because the block's buffer has spare room
// behind xbuflen: a read past the end would go unnoticed there, while here it leaves the vector's
// elements. The text is copied into a string before the tag goes out of scope. A refused listing
// comes back as text with its code, so it shows up in the failed comparison.
std::string listingOf(const uint8_t *code, size_t len, uint32_t flags = 0) {
    std::vector<uint8_t> exact(code, code + len);
    exact.shrink_to_fit();
    kivtest::Tag tag;
    char *text = nullptr;
    const KIV_RETCODE rc = sscCodeListing(exact.data(), exact.size(), flags, tag, &text);
    return rc == sOKAY ? std::string(text) : "refused " + std::to_string(rc);
}

// Fixture that holds one statement for the whole test; run() may be called on it many times, also
// after a compilation that failed.
class ExprEmit : public SqlTest {
  protected:
    // The base class sets itself up first, and only then is the statement made.
    void SetUp() override {
        SqlTest::SetUp();
        s_ = newStmt();
    }
    // Runs body in a prepare frame; the frame's code.
    KIV_RETCODE run(uint32_t state, const std::function<void(PARSE_STATE *, SELECT_DATA *)> &body) {
        // Bodies return nothing, so a failure inside the compiler reaches the test only as this
        // return code. An ASSERT in a body leaves just the body, not the test.
        const KIV_RETCODE rc = runExpr(s_, state, body);
        // Diagnostics left by a failed compilation are dropped here, so the next run on the same
        // statement starts without them. The buffer-limit and allocation tests depend on it, since
        // they continue after expected failures.
        if (rc != sOKAY) {
            EXPECT_EQ(sOKAY, kiv_stmtFreeDiagInfo(s_));
        }
        return rc;
    }
    KIV_STMT s_ = nullptr;
};

// The tree is described by a function instead of being stored, because its nodes can only be made
// inside a prepare frame; state is the block state that the frame is given, and some cases ask for
// the FROM/WHERE one.
struct TreeCase {
    const char *what;
    uint32_t state;
    TreeBuild build;
};

// No case states its expected listing. The test prints it from whatever tree the constructors
// return, so a constructor that mirrors or merges operands changes both sides alike. A case added
// here needs no more than a builder, provided Postfix knows its operators.
std::vector<TreeCase> treeCases() {
    return {
        {"3 < I, mirrored", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p, SELECT_DATA *) { return node(p, OP_LT, i16Expr(p, 3), colExpr(p, cI)); }},
        {"arithmetic", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Operators nested on both sides: the product must be finished before the sum, and
             // the negated column before the subtraction, so an emitter that took operands in
             // another order would give a different listing.
             return node(p, OP_SUB, node(p, OP_ADD, colExpr(p, cI), node(p, OP_MULT, colExpr(p, cJ), i16Expr(p, 2))),
                         unary(p, OP_CHGSIGN, colExpr(p, cB)));
         }},
        {"concatenation", 0,
         [](PARSE_STATE *p, SELECT_DATA *) { return node(p, OP_CAT, strExpr(p, "a"), colExpr(p, cC)); }},
        {"AND", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p, SELECT_DATA *) {
             return node(p, OP_AND, node(p, OP_GT, colExpr(p, cI), i16Expr(p, 1)),
                         node(p, OP_LT, colExpr(p, cJ), i16Expr(p, 2)));
         }},
        {"OR of two columns", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The two equalities test different columns, in contrast to the next case, where one
             // column is compared with several constants.
             return node(p, OP_OR, node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 1)),
                         node(p, OP_EQ, colExpr(p, cJ), i16Expr(p, 2)));
         }},
        {"OR chain as IN", ZSQL_BLK_FROM_WHERE,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Built in two steps, so that the second OR receives the result of the first one as
             // its left operand and the chain grows from two constants to three.
             EXPR_PTR x = node(p, OP_OR, node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 1)),
                               node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 2)));
             return node(p, OP_OR, x, node(p, OP_EQ, colExpr(p, cI), i16Expr(p, 3)));
         }},
        {"IF", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             return triple(p, OP_IF, node(p, OP_GT, colExpr(p, cI), i16Expr(p, 0)), strExpr(p, "then"),
                           strExpr(p, "else"));
         }},
        {"AND inside OR inside IF", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Jumps inside jumps. With the operands as written, the AND's skip lands on the OR's
             // skip at #9, the OR's skip on the IF's skip at #14, and that one on the inner "if"
             // at #17, which is the ELSE value. The outer done case ends at #25, the closing end.
             EXPR_PTR a = node(p, OP_AND, node(p, OP_GT, colExpr(p, cI), i16Expr(p, 1)),
                               node(p, OP_LT, colExpr(p, cJ), i16Expr(p, 2)));
             EXPR_PTR o = node(p, OP_OR, a, node(p, OP_EQ, colExpr(p, cB), i16Expr(p, 3)));
             return triple(p, OP_IF, o, colExpr(p, cJ),
                           triple(p, OP_IF, colExpr(p, cI), i16Expr(p, 7), colExpr(p, cB)));
         }},
        {"IN with its count", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Three items and the tested column: four members in the leaf's list, a count of 3 in
             // the code.
             return in(p, OP_IN, colExpr(p, cJ), {i16Expr(p, 1), i16Expr(p, 2), i16Expr(p, 3)});
         }},
        {"NOT IN", 0, [](PARSE_STATE *p, SELECT_DATA *) { return in(p, OP_NOTIN, colExpr(p, cI), {i16Expr(p, 9)}); }},
        {"BETWEEN and NOT BETWEEN", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Three-operand comparisons as operands of an AND; the AND's skip has to pass over
             // the whole second one, with its three operands and its operator.
             return node(p, OP_AND, triple(p, OP_BETWEEN, colExpr(p, cI), i16Expr(p, 1), i16Expr(p, 5)),
                         triple(p, OP_NOTBETWEEN, colExpr(p, cJ), colExpr(p, cI), colExpr(p, cB)));
         }},
        {"IS NULL, IS NOT NULL", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             return node(p, OP_OR, leafOver(p, OP_IS, nullptr, colExpr(p, cC)),
                         leafOver(p, OP_NOTIS, nullptr, colExpr(p, cD)));
         }},
        {"LIKE with its value and opdata", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             KIV_VALUE pattern;
             kiv_valueInit(&pattern);
             EXPECT_EQ(sOKAY, kiv_valueSetString(&pattern, "a%"));
             EXPR_PTR r = leafOver(p, OP_LIKE, &pattern, colExpr(p, cC));
             // The constructor call has no parameter for opdata, so it is set on the finished
             // leaf, before the tree is printed or emitted.
             r.p.leaf->opdata = '\\';
             return r;
         }},
        {"CAST with its two values", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             KIV_VALUE target;
             kiv_valueInit(&target);
             kiv_valueSetUInt32(&target, 0x80050012u); // the high half reads as a negative int16
             EXPR_PTR r = leafOver(p, OP_CAST, &target, colExpr(p, cI));
             r.p.leaf->opdata = 3;
             return r;
         }},
        {"CONVERT", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             KIV_VALUE to;
             kiv_valueInit(&to);
             // The target type travels as a type number in the leaf's int16 value, which is the
             // number behind "convert" in the listing.
             kiv_valueSetInt16(&to, static_cast<int16_t>(KIV_DOUBLE));
             return leafOver(p, OP_CONVERT, &to, colExpr(p, cI));
         }},
        {"convert formatted", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             return triple(p, OP_CONVERT_FMT, colExpr(p, cF), i16Expr(p, 12), strExpr(p, "#.##"));
         }},
        {"scalar function", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             return scalarCall(p, "LEFT", FN_LEFT, {colExpr(p, cC), colExpr(p, cI)});
         }},
        {"system function with its argument count", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             EXPR_PTR r{};
             // The null argument list goes with the count of 0; Postfix must then print no
             // argument lines, only the count and the call.
             sscExprUDF(nullptr, "new_guid", 0, nullptr, &r, p);
             return r;
         }},
        {"aggregates", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Both aggregates are made in statements of their own, so the order in which they are
             // numbered is fixed. As arguments of node() they would be evaluated in an order that
             // C++ leaves open.
             EXPR_PTR a = colExpr(p, cI), b = colExpr(p, cJ), s{}, c{};
             sscExprAggregate(FN_SUM, 0, &a, &s, p);
             sscExprAggregate(FN_COUNT, 1, &b, &c, p);
             return node(p, OP_ADD, s, c);
         }},
        {"subquery codes", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Makes the smallest block that can serve as a subquery: one result column with a
             // type and no expression tree. Its column array is allocated on the parse tag, so
             // nothing is freed here. Every call gives a new block, as the two subqueries must not
             // share one.
             auto block = [&] {
                 SELECT_DATA *q = newExprBlock(p);
                 q->rcols = kiv::tagNewArray<EXPR_DATA>(p->parsetag, 1);
                 q->rcols[0].expr.data_type = KIV_INT64;
                 q->norcols = q->maxrcols = 1;
                 return q;
             };
             EXPR_PTR x = colExpr(p, cI), gt{}, ex{};
             // The compared column goes in as the left operand, while EXISTS has none and passes
             // nullptr.
             sscExprSubQuery(OP_GT, Q_ALL, block(), &x, &gt, p);
             sscExprSubQuery(OP_EXISTS, Q_NONE, block(), nullptr, &ex, p);
             return node(p, OP_AND, gt, ex);
         }},
        {"outer reference", 0,
         [](PARSE_STATE *p, SELECT_DATA *sdp) {
             // The outer-reference number 3 is set on the column before the tree is built, and the
             // leaf refers only to the column. The listing must show the 3 and not the column's
             // number.
             sdp->tcols[cB].outerref = 3;
             KIV_VALUE ref;
             kiv_valueInit(&ref);
             kiv_valueSetColRef(&ref, cB);
             EXPR_PTR r{};
             sscExprLeaf(OP_OREAD, &ref, nullptr, &r, p);
             return node(p, OP_EQ, colExpr(p, cJ), r);
         }},
        {"FOUND", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             EXPR_PTR r{};
             sscExprLeaf(OP_FOUND, nullptr, nullptr, &r, p);
             return r;
         }},
        {"array", 0,
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Elements of different kinds, a smallint, a column and a 64-bit constant, to show
             // that each is printed and emitted in its place with its index behind it.
             EXPR_PTR l = listExpr(p, {i16Expr(p, 1), colExpr(p, cI), i64Expr(p, 3)}), r{};
             sscExprInOrArray(OP_ARRAY, nullptr, &l, &r, p);
             return r;
         }},
    };
}

// The two listings come from independent paths: one from walking the tree, the other from decoding
// the emitted bytes. Both run in the same frame, since tree and buffer are reached through its
// parse state; only the strings are taken out.
TEST_F(ExprEmit, DecodingTheCodeGivesTheTreeBack) {
    for (const TreeCase &c : treeCases()) {
        SCOPED_TRACE(c.what);
        std::string expected, got;
        ASSERT_EQ(sOKAY, run(c.state, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                      EXPR_PTR e = c.build(p, sdp);
                      Postfix tree(sdp);
                      // Printed before the emission, so an emitter that altered the tree could not
                      // alter the expected text with it.
                      tree.expr(e);
                      // The closing end gives a target line to jumps that leave the outermost
                      // operator, such as the skip of an AND at the root.
                      tree.add("end");
                      expected = tree.text();
                      sscExprEmit(&e, p);
                      // The return value is the code length after the instruction was added, which
                      // the next line holds against the buffer's own length.
                      const uint16_t len = sscSelEmit(OP_END, nullptr, p);
                      EXPECT_EQ(len, sdp->xbuflen);
                      got = listingOf(sdp->xbuf, sdp->xbuflen);
                  }));
        EXPECT_EQ(expected, got);
    }
}

// The skip of an AND ends exactly behind its OP_AND byte: the distance
// counts from the end of the skip instruction.
TEST_F(ExprEmit, AndSkipsToJustBehindItsOpcode) {
    // The comparison is on raw bytes because the listing shows jump targets as line numbers and so
    // hides how the distance is stored.
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  EXPR_PTR e = node(p, OP_AND, colExpr(p, cI), colExpr(p, cJ));
                  sscExprEmit(&e, p);
                  // The skip occupies bytes 3 to 5 and counts from byte 6. Its distance 4 is the
                  // three bytes of the second read plus the one of OP_AND, which gives byte 10,
                  // the end of the buffer. Operands are stored low byte first.
                  const uint8_t want[] = {OP_READ, cI, 0, OP_SKIPIF_0, 4, 0, OP_READ, cJ, 0, OP_AND};
                  ASSERT_EQ(sizeof want, sdp->xbuflen);
                  EXPECT_EQ(0, std::memcmp(want, sdp->xbuf, sizeof want));
              }));
}

// The emitter returns the length reached after each instruction, and a clause marker also records
// that length in the block. The recorded position is therefore the first byte behind the marker,
// where the clause's own code starts.
TEST_F(ExprEmit, ClauseMarkersSetTheirPositions) {
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  EXPR_PTR r = colExpr(p, cI);
                  sscExprEmit(&r, p);
                  // gtest takes both operands by reference, so xbuflen is compared with the value
                  // it has after the call: 3 bytes of read and 1 of end, 4 in all.
                  EXPECT_EQ(sdp->xbuflen, sscSelEmit(OP_END, nullptr, p));
                  // One byte for the marker behind those 4 gives 5.
                  EXPECT_EQ(5, sscSelEmit(OP_WHERE_BEGIN, nullptr, p));
                  EXPECT_EQ(5, sdp->where_pos);
                  EXPR_PTR w = node(p, OP_GT, colExpr(p, cI), i16Expr(p, 1));
                  sscExprEmit(&w, p);
                  sscSelEmit(OP_END, nullptr, p);
                  const uint16_t having = sscSelEmit(OP_HAVING_BEGIN, nullptr, p);
                  EXPECT_EQ(having, sdp->having_pos);
                  // Checked a second time, as the HAVING marker must set its own position and
                  // leave the earlier one alone.
                  EXPECT_EQ(5, sdp->where_pos);
                  EXPECT_EQ("#0 read 0\n#1 end\n#2 where\n#3 read 0\n#4 value INT16 1\n#5 gt\n#6 end\n#7 having\n",
                            listingOf(sdp->xbuf, sdp->xbuflen));
              }));
}

// The outer-reference number goes into the code; the leaf keeps its column
// reference, so a tree emitted twice (a condition pushed to a table) gives
// the same code twice.
TEST_F(ExprEmit, OuterReferenceIsWrittenWithoutChangingTheTree) {
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  sdp->tcols[cD].outerref = 2;
                  KIV_VALUE ref;
                  kiv_valueInit(&ref);
                  kiv_valueSetColRef(&ref, cD);
                  EXPR_PTR r{};
                  sscExprLeaf(OP_OREAD, &ref, nullptr, &r, p);
                  sscExprEmit(&r, p);
                  // Had the first emission put the number 2 into the leaf, this one would take it
                  // for a column and look up tcols[2] instead of tcols[cD].
                  sscExprEmit(&r, p);
                  EXPECT_EQ(cD, r.p.leaf->val.vt.i16v);
                  EXPECT_EQ("#0 outer ref read OUTERREF 2\n#1 outer ref read OUTERREF 2\n",
                            listingOf(sdp->xbuf, sdp->xbuflen));
              }));
}

TEST_F(ExprEmit, ArraysRecordTheirDescriptors) {
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  // The arrays are made in separate statements, so a0 gets number 0 and a1 number
                  // 1 whatever order they are emitted in later.
                  EXPR_PTR l0 = listExpr(p, {i16Expr(p, 1), i16Expr(p, 2)}), a0{};
                  sscExprInOrArray(OP_ARRAY, nullptr, &l0, &a0, p);
                  EXPR_PTR l1 = listExpr(p, {colExpr(p, cF), colExpr(p, cF), colExpr(p, cF)}), a1{};
                  sscExprInOrArray(OP_ARRAY, nullptr, &l1, &a1, p);
                  // Emitted in the other order: each descriptor at its number.
                  sscExprEmit(&a1, p);
                  sscExprEmit(&a0, p);
                  // An ASSERT and not an EXPECT, because the lines below index the descriptor
                  // array with 0 and 1.
                  ASSERT_EQ(2, sdp->noarrays);
                  // Compared with the type the constructor settled on for the list, so the test
                  // does not fix which type two smallint constants give.
                  EXPECT_EQ(a0.data_type, sdp->arrays[0].type);
                  EXPECT_EQ(2u, sdp->arrays[0].noelts);
                  EXPECT_EQ(static_cast<uint32_t>(KIV_DOUBLE), sdp->arrays[1].type);
                  EXPECT_EQ(3u, sdp->arrays[1].noelts);
              }));
}

// Constants of every kind go through a leaf into the code and come back.
TEST_F(ExprEmit, ConstantsOfEveryKindComeBack) {
    // Static because some of the lambdas below capture nothing and may still name only static
    // locals. The values keep pointers into these objects, which must therefore last through
    // emission and comparison.
    static KIV_BCD_T bcd;
    ASSERT_EQ(sOKAY, kiv_bcdFromString("123.4567", &bcd));
    static KIV_UUID_T uuid;
    ASSERT_EQ(sOKAY, kiv_uuidFromString("00112233-4455-6677-8899-aabbccddeeff", &uuid));
    static const uint8_t bin[] = {0, 1, 2, 0xFE};
    static const int32_t ints[] = {7, -8, 9};
    // The setter runs first and the type is written last, so one setter serves several types: the
    // string setter fills narrow and wide kinds, and a null gets the type INT64. In the other
    // order a setter that writes a type would undo the choice.
    auto make = [](KIV_TYPE type, auto setter) {
        KIV_VALUE v;
        kiv_valueInit(&v);
        setter(v);
        v.type = type;
        return v;
    };
    const std::vector<KIV_VALUE> values = {
        make(KIV_CHAR, [](KIV_VALUE &v) { EXPECT_EQ(sOKAY, kiv_valueSetString(&v, "narrow")); }),
        make(KIV_WCHAR,
             [](KIV_VALUE &v) {
                 // The literal is split because a hex escape takes in every hex digit that
                 // follows: without the break, the d and e would become part of \xAF.
                 EXPECT_EQ(sOKAY, kiv_valueSetString(&v, "w\xC3\xAF"
                                                         "de"));
             }),
        make(KIV_WVARCHAR, [](KIV_VALUE &v) { EXPECT_EQ(sOKAY, kiv_valueSetString(&v, "")); }),
        make(KIV_VARBINARY, [](KIV_VALUE &v) { EXPECT_EQ(sOKAY, kiv_valueSetBinary(&v, bin, sizeof bin)); }),
        make(KIV_BCD,
             [](KIV_VALUE &v) {
                 // Filled by hand: the value points at the number outside itself and gives the
                 // size of the whole structure as its length.
                 v.status = vsOKAY;
                 v.vt.bcd = &bcd;
                 v.len = sizeof bcd;
             }),
        make(KIV_UUID, [](KIV_VALUE &v) { EXPECT_EQ(sOKAY, kiv_valueSetUuid(&v, &uuid)); }),
        make(KIV_INT32,
             [](KIV_VALUE &v) {
                 // An array constant: elts is 3 and pv points at the elements, so the record has
                 // to carry twelve bytes and not the pointer.
                 v.status = vsOKAY;
                 v.vt.pv = ints;
                 v.elts = 3;
             }),
        make(KIV_DOUBLE, [](KIV_VALUE &v) { kiv_valueSetDouble(&v, -2.25); }),
        make(KIV_TIMESTAMP,
             [](KIV_VALUE &v) {
                 kiv_valueSetTimestamp(&v, KIV_PACKED_TIMESTAMP_T{20260315, 45000});
             }),
        make(KIV_PARAMREF, [](KIV_VALUE &v) { kiv_valueSetParamRef(&v, 4); }),
        make(KIV_NOVAL, [](KIV_VALUE &v) { kiv_valueSetNoVal(&v); }),
        make(KIV_INT64, [](KIV_VALUE &v) { kiv_valueSetNull(&v); }),
    };
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  // All constants go into one buffer before the first is decoded, so a record with
                  // a wrong length shows up as a failure to decode the next one.
                  for (const KIV_VALUE &v : values) {
                      EXPR_PTR e = valExpr(p, v);
                      sscExprEmit(&e, p);
                  }
                  sscSelEmit(OP_END, nullptr, p);
                  size_t pos = 0;
                  for (const KIV_VALUE &v : values) {
                      SCOPED_TRACE(v.type);
                      EXPR_INSTR ins;
                      // Fatal on failure, because without a decoded instruction there is neither a
                      // value to compare nor a length to move on by.
                      ASSERT_EQ(sOKAY, sscCodeDecodeAt(sdp->xbuf, sdp->xbuflen, pos, &ins));
                      ASSERT_EQ(OP_VALUE, ins.op);
                      KIV_VALUE back;
                      sscValueRecordValue(&ins.val, &back);
                      EXPECT_EQ(v.status, back.status);
                      EXPECT_EQ(v.type, back.type);
                      EXPECT_EQ(v.elts, back.elts);
                      size_t n = 0;
                      // The shape decides how the contents are compared, as pointers in the
                      // returned value lead into the code and never equal the originals. Text is
                      // compared as a string, binary by its length, fixed values as bytes of the
                      // value itself, and pointed ones as n bytes behind the pointer. For any
                      // other shape, status, type and elts are all there is to compare.
                      const EXPR_PAYLOAD kind = sscValueRecordShape(v.status, v.type, v.elts, &n);
                      if (kind == exprPayloadText) {
                          EXPECT_STREQ(v.vt.cv, back.vt.cv);
                      } else if (kind == exprPayloadBinary) {
                          ASSERT_EQ(v.len, back.len);
                          EXPECT_EQ(0, std::memcmp(v.vt.pv, back.vt.pv, v.len));
                      } else if (kind == exprPayloadFixed) {
                          EXPECT_EQ(0, std::memcmp(&v.vt, &back.vt, n));
                      } else if (kind == exprPayloadPointed) {
                          EXPECT_EQ(0, std::memcmp(v.vt.pv, back.vt.pv, n));
                      }
                      // The decoder's length for one instruction is the start of the next; pos is
                      // advanced by nothing else.
                      pos += ins.len;
                  }
                  // After the last constant the walk must stand exactly on the end instruction,
                  // with nothing behind it. This shows that the lengths add up over the whole
                  // buffer.
                  EXPECT_EQ(OP_END, sdp->xbuf[pos]);
                  EXPECT_EQ(pos + 1, sdp->xbuflen);
              }));
}

TEST_F(ExprEmit, TheBufferGrowsAndStopsAtItsLimit) {
    // Text constants of 1000 bytes: the buffer grows past its first steps
    // and keeps what it held.
    const std::string big(999, 'x');
    // Every round adds 1015 bytes: 3 for the read, 1010 for the constant, whose text is 999
    // characters and a terminator, and 1 each for the concatenation and the end. Twenty rounds
    // make 20300 bytes.
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  for (int i = 0; i < 20; i++) {
                      EXPR_PTR e = node(p, OP_CAT, colExpr(p, cC), strExpr(p, big.c_str()));
                      sscExprEmit(&e, p);
                      sscSelEmit(OP_END, nullptr, p);
                  }
                  EXPECT_EQ(20u * (3 + 1 + 9 + 1000 + 1 + 1), sdp->xbuflen);
                  EXPECT_GE(sdp->xbufmax, sdp->xbuflen);
                  size_t count = 0;
                  // The length alone would not show contents lost while growing. Checking the
                  // whole code walks every instruction, four a round, 80 in all.
                  ASSERT_EQ(sOKAY, sscCodeCheck(sdp->xbuf, sdp->xbuflen, &count));
                  EXPECT_EQ(80u, count);
              }));
    // A block's code is at most 65535 bytes.
    const KIV_RETCODE rc = run(0, [&](PARSE_STATE *p, SELECT_DATA *) {
        // A constant takes 1010 bytes, so 64 of them reach 64640 and the 65th would need 65650,
        // past the limit. A hundred rounds are more than enough to get there.
        for (int i = 0; i < 100; i++) {
            EXPR_PTR e = strExpr(p, big.c_str());
            sscExprEmit(&e, p);
        }
    });
    EXPECT_EQ(eSTRTOOLONG, rc);
    // A jump skips at most 32767 bytes.
    const std::string huge(33000, 'y');
    // The right operand's 33000 characters are more than a jump can skip but well below the block
    // limit, so the refusal can only come from the jump distance.
    const KIV_RETCODE far = run(0, [&](PARSE_STATE *p, SELECT_DATA *) {
        EXPR_PTR e = node(p, OP_AND, colExpr(p, cI), node(p, OP_EQ, colExpr(p, cC), strExpr(p, huge.c_str())));
        sscExprEmit(&e, p);
    });
    EXPECT_EQ(eSTRTOOLONG, far);
}

// The longest value of each expression, with the test block's columns (no
// catalog: a column is as long as its type).
TEST_F(ExprEmit, LongestValues) {
    struct Case {
        const char *what;
        TreeBuild build;
        size_t len;
        // Zero, the default, means the case is not an aggregate and the check of the kept length
        // is left out.
        uint64_t aggLen = 0; // for an aggregate: the length it keeps
    };
    // The lambdas that use this helper capture it by reference, so it has to stay in scope until
    // the loop over the cases has finished.
    auto convert = [](PARSE_STATE *p, EXPR_PTR from, KIV_TYPE to) {
        KIV_VALUE t;
        kiv_valueInit(&t);
        kiv_valueSetInt16(&t, static_cast<int16_t>(to));
        return leafOver(p, OP_CONVERT, &t, from);
    };
    const Case cases[] = {
        {"INT32 column", [](PARSE_STATE *p, SELECT_DATA *) { return colExpr(p, cI); }, 4},
        {"INT64 column", [](PARSE_STATE *p, SELECT_DATA *) { return colExpr(p, cB); }, 8},
        {"character column without a catalog", [](PARSE_STATE *p, SELECT_DATA *) { return colExpr(p, cC); }, 8},
        {"timestamp column", [](PARSE_STATE *p, SELECT_DATA *) { return colExpr(p, cTS); }, 8},
        {"text constant", [](PARSE_STATE *p, SELECT_DATA *) { return strExpr(p, "abcdefghij"); }, 11},
        {"smallint constant", [](PARSE_STATE *p, SELECT_DATA *) { return i16Expr(p, 5); }, 2},
        {"concatenation sums",
         [](PARSE_STATE *p, SELECT_DATA *) { return node(p, OP_CAT, strExpr(p, "abc"), colExpr(p, cC)); }, 12},
        {"arithmetic takes the longer side",
         [](PARSE_STATE *p, SELECT_DATA *) { return node(p, OP_ADD, colExpr(p, cI), colExpr(p, cB)); }, 8},
        {"comparison: the longer side",
         [](PARSE_STATE *p, SELECT_DATA *) { return node(p, OP_GT, colExpr(p, cI), colExpr(p, cB)); }, 8},
        {"IF takes the longer value",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Six characters and the terminator give 7, against 3 for the other value. The
             // condition's column has no part in the result.
             return triple(p, OP_IF, colExpr(p, cI), strExpr(p, "abcdef"), strExpr(p, "xy"));
         },
         7},
        {"convert to char of a number: its display size and the terminator",
         [&](PARSE_STATE *p, SELECT_DATA *) { return convert(p, colExpr(p, cI), KIV_CHAR); }, 12},
        {"convert to char of text keeps its length",
         [&](PARSE_STATE *p, SELECT_DATA *) { return convert(p, strExpr(p, "abcdefghijklmnop"), KIV_CHAR); }, 17},
        {"other conversions", [&](PARSE_STATE *p, SELECT_DATA *) { return convert(p, colExpr(p, cI), KIV_INT16); }, 8},
        {"convert formatted: the width + 1",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The width operand is the constant 12, and one byte is added for the terminator.
             return triple(p, OP_CONVERT_FMT, colExpr(p, cF), i16Expr(p, 12), strExpr(p, "#.##"));
         },
         13},
        {"convert formatted without a constant width",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Here the width is a column, whose value is unknown while compiling, so the length
             // falls back to 8.
             return triple(p, OP_CONVERT_FMT, colExpr(p, cF), colExpr(p, cI), strExpr(p, "#.##"));
         },
         8},
        {"ucase: its argument",
         [](PARSE_STATE *p, SELECT_DATA *) { return scalarCall(p, "UCASE", FN_UCASE, {strExpr(p, "abcdefghijkl")}); },
         13},
        {"left: the constant count + 1",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The constant count decides even where it exceeds the argument: 30 + 1, although the
             // column has only 8.
             return scalarCall(p, "LEFT", FN_LEFT, {colExpr(p, cC), i16Expr(p, 30)});
         },
         31},
        {"left without a constant count: the argument",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The concatenated argument is 8 + 8 = 16, so the result can be told apart from the
             // plain fallback of 8.
             return scalarCall(p, "LEFT", FN_LEFT, {node(p, OP_CAT, colExpr(p, cC), colExpr(p, cC)), colExpr(p, cI)});
         },
         16},
        {"repeat: count times the argument",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // Three times the column's 8 gives 24; the length per copy is taken as it stands,
             // terminator included.
             return scalarCall(p, "REPEAT", FN_REPEAT, {colExpr(p, cC), i16Expr(p, 3)});
         },
         24},
        {"repeat without a constant count: twice",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // With the count in a column the estimate is two copies, 2 * 8.
             return scalarCall(p, "REPEAT", FN_REPEAT, {colExpr(p, cC), colExpr(p, cI)});
         },
         16},
        {"replace: first + third",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The column's 8 plus the replacement's 9 characters and terminator. The middle
             // argument, the text searched for, adds nothing.
             return scalarCall(p, "REPLACE", FN_REPLACE, {colExpr(p, cC), strExpr(p, "a"), strExpr(p, "bcdefghij")});
         },
         18},
        {"insstr: first + fourth",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // 8 for the column and 21 for the inserted text of 20 characters; the two position
             // arguments are not counted.
             return scalarCall(p, "INSSTR", FN_INSSTR,
                               {colExpr(p, cC), colExpr(p, cI), colExpr(p, cI), strExpr(p, "abcdefghijklmnopqrst")});
         },
         29},
        {"concat: the sum",
         [](PARSE_STATE *p, SELECT_DATA *) {
             return scalarCall(p, "CONCAT", FN_CONCAT, {colExpr(p, cC), strExpr(p, "abcdefghijklmnopqrst")});
         },
         29},
        {"another character function: 25",
         [](PARSE_STATE *p, SELECT_DATA *) { return scalarCall(p, "TYPEOF", FN_TYPEOF, {colExpr(p, cI)}); }, 25},
        {"a numeric result: its type",
         [](PARSE_STATE *p, SELECT_DATA *) { return scalarCall(p, "LENGTH", FN_LENGTH, {colExpr(p, cC)}); }, 4},
        {"ifnull: the longer argument",
         [](PARSE_STATE *p, SELECT_DATA *) {
             return scalarCall(p, "IFNULL", FN_IFNULL, {colExpr(p, cC), strExpr(p, "abcdefghijklmnopqrst")});
         },
         21},
        {"no fixed result type: 8",
         [](PARSE_STATE *p, SELECT_DATA *) { return scalarCall(p, "ABS", FN_ABS, {colExpr(p, cI)}); }, 8},
        {"aggregate: its argument",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // For text the expression and the aggregate's own record agree: 26 letters and the
             // terminator.
             EXPR_PTR a = strExpr(p, "abcdefghijklmnopqrstuvwxyz"), r{};
             sscExprAggregate(FN_MAX, 0, &a, &r, p);
             return r;
         },
         27, 27},
        {"aggregate of a number: its argument, while it keeps 8",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The two lengths differ on purpose: the expression reports the INT32 argument's 4,
             // while the aggregate's record keeps 8 for the running sum.
             EXPR_PTR a = colExpr(p, cI), r{};
             sscExprAggregate(FN_SUM, 0, &a, &r, p);
             return r;
         },
         4, 8},
        {"subquery: its first column",
         [](PARSE_STATE *p, SELECT_DATA *) {
             // The result column must hold a real expression here, as the length is found by
             // measuring it; in the tree table a type alone was enough.
             SELECT_DATA *q = newExprBlock(p);
             q->rcols = kiv::tagNewArray<EXPR_DATA>(p->parsetag, 1);
             q->rcols[0].expr = colExpr(p, cI);
             q->norcols = q->maxrcols = 1;
             EXPR_PTR r{};
             sscExprSubQuery(OP_SUBQUERY, Q_NONE, q, nullptr, &r, p);
             return r;
         },
         4},
        {"array: display size of its elements",
         [](PARSE_STATE *p, SELECT_DATA *) {
             EXPR_PTR l = listExpr(p, {colExpr(p, cI), colExpr(p, cI), colExpr(p, cI)}), r{};
             sscExprInOrArray(OP_ARRAY, nullptr, &l, &r, p);
             return r;
         },
         b_typeDisplaySize(KIV_INT32, 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t got = 0;
        ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                      EXPR_PTR e = c.build(p, sdp);
                      got = sscExprMaxLen(&e, p);
                      if (c.aggLen != 0) {
                          // The leaf's value is the index into calcfcns only when the root is an
                          // aggregate, so that is made certain before the index is used.
                          ASSERT_TRUE(e.type == X_LEAF && e.p.leaf->op == OP_AGG);
                          EXPECT_EQ(c.aggLen, sdp->calcfcns[e.p.leaf->val.vt.i16v].len);
                      }
                  }));
        EXPECT_EQ(c.len, got);
    }
}

// With a database open, a column is as long as the catalog declares it, and
// DATABASE() as the names of the open databases.
class ExprMaxLenCatalog : public ExprEmit {
  protected:
    // Adds a database to the basic fixture: table t is put into the catalog, then the database is
    // opened and its number kept for resolve().
    void SetUp() override {
        ExprEmit::SetUp();
        ASSERT_EQ(sOKAY,
                  catalogSet(hdbc_, "CREATE TABLE t (id INT32 PRIMARY KEY, name CHAR(20), note VARCHAR(300));\n"));
        ASSERT_EQ(sOKAY, catOpenDatabase(hdbc_, "dbmaxlen", KIV_OPEN_SHARED, &dbno_));
    }
    // Points column reference col of the block at column name of table t.
    void resolve(SELECT_DATA *sdp, int16_t col, const char *name) {
        // The table is looked up under its upper-case name although the statement wrote it in
        // lower case, while column names are compared without regard to case.
        SCH_INFO_C sch = hdbc_->dbs[dbno_].hDb->sch;
        uint32_t pos = 0;
        SCH_TBL_INFO_C tbl = sch_find_table_by_name(sch, "T", &pos);
        // A fatal failure here or at the end leaves only this helper; the caller goes on, and its
        // column simply stays unresolved.
        ASSERT_NE(nullptr, tbl);
        for (KIV_COL_INDEX i = 0; i < tbl->num_cols; i++) {
            SCH_COL_INFO_C c = sch_get_col_by_index(tbl, i);
            if (c != nullptr && c->name != nullptr && strcasecmp(c->name, name) == 0) {
                // These three numbers together tie the block's column to a catalog column. Without
                // them the length would come from the type alone, as in the previous test.
                sdp->tcols[col].dbno = dbno_;
                sdp->tcols[col].tblNdx = tbl->ndx;
                sdp->tcols[col].colNdx = i;
                return;
            }
        }
        FAIL() << name;
    }
    ZSQL_DBID dbno_ = 0;
};

TEST_F(ExprMaxLenCatalog, ColumnsAndDatabaseNames) {
    size_t name = 0, note = 0, both = 0, id = 0, dbs = 0;
    ASSERT_EQ(sOKAY, run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
                  resolve(sdp, cC, "name");
                  resolve(sdp, cI, "id");
                  // The column is given a character type before any expression is built on it, so
                  // both the column leaf and the concatenation are made for text.
                  sdp->tcols[cBIN].type = KIV_VARCHAR;
                  resolve(sdp, cBIN, "note");
                  EXPR_PTR c = colExpr(p, cC), n = colExpr(p, cBIN), i = colExpr(p, cI);
                  name = sscExprMaxLen(&c, p);
                  note = sscExprMaxLen(&n, p);
                  id = sscExprMaxLen(&i, p);
                  EXPR_PTR cat = node(p, OP_CAT, colExpr(p, cC), colExpr(p, cBIN));
                  both = sscExprMaxLen(&cat, p);
                  EXPR_PTR db = scalarCall(p, "DATABASE", FN_DATABASE, {});
                  dbs = sscExprMaxLen(&db, p);
              }));
    // The bytes a value takes: four a character (UTF-8) and the terminator.
    EXPECT_EQ(20u * 4 + 1, name);
    // The declared length counts characters: 300 * 4 + 1 = 1201, and 81 for the 20-character name.
    // The concatenation adds both, terminators included, for 1282.
    EXPECT_EQ(300u * 4 + 1, note);
    EXPECT_EQ(4u, id);
    EXPECT_EQ(name + note, both);
    size_t names = 0;
    // Each open database contributes its name's length and two bytes more.
    for (uint16_t k = 0; k < hdbc_->nodbs; k++) names += std::strlen(hdbc_->dbs[k].name) + 2;
    EXPECT_EQ(names, dbs);
    // The same sum written out for database 0 and the one opened in SetUp, so it also fails if a
    // further database is open.
    EXPECT_EQ(std::strlen("dbmaxlen") + 2 + std::strlen(hdbc_->dbs[0].name) + 2, dbs);
}

// Running out of memory while the code grows ends the compilation with
// eNOMEMORY and leaves nothing in the parse tag; with memory enough the
// code is the same as without the failures.
TEST_F(ExprEmit, EveryFailedAllocationEndsTheCompilationCleanly) {
    const std::string text(300, 't');
    std::vector<uint8_t> reference;
    // Builds the same tree on every call and lets allocation number failAt fail during the
    // emission; 0 lets all succeed and is used for the reference. The code is copied out only when
    // the emission gets to its end.
    auto body = [&](uint64_t failAt, std::vector<uint8_t> *code) {
        return run(0, [&](PARSE_STATE *p, SELECT_DATA *sdp) {
            EXPR_PTR items = listExpr(p, {i16Expr(p, 1), colExpr(p, cI)}), a{};
            sscExprInOrArray(OP_ARRAY, nullptr, &items, &a, p);
            // The array is the innermost right operand and each round wraps one more OR around it.
            // Every skip but the innermost thus spans further skips, and recording the array's
            // descriptor falls within the tested stretch as well.
            EXPR_PTR e = a;
            for (int i = 0; i < 5; i++) {
                EXPR_PTR t = node(p, OP_EQ, colExpr(p, cC), strExpr(p, text.c_str()));
                e = node(p, OP_OR, t, e);
            }
            // Armed only now, with the tree complete, so that allocations are counted from the
            // start of the emission and not from the constructors.
            kiv::fault::failAllocAt(failAt);
            sscExprEmit(&e, p);
            kiv::fault::reset();
            code->assign(sdp->xbuf, sdp->xbuf + sdp->xbuflen);
        });
    };
    ASSERT_EQ(sOKAY, body(0, &reference));
    // Five texts of 300 characters and a terminator are 1505 bytes by themselves, so the buffer
    // must be large enough to have grown.
    ASSERT_GT(reference.size(), 1500u);
    uint64_t n = 1;
    // Each round lets the next allocation fail, and the loop ends with the first round that
    // finishes before its failure point is reached. If the emission makes k allocations, that
    // round is n = k + 1.
    for (;; n++) {
        std::vector<uint8_t> code;
        const KIV_RETCODE rc = body(n, &code);
        // Read before the reset below. A compilation that is abandoned in the emission never gets
        // to the reset inside body, so the failure point has to be disarmed here before the next
        // round.
        const bool failed = kiv::fault::allocFailed();
        kiv::fault::reset();
        if (!failed) {
            ASSERT_EQ(sOKAY, rc);
            // The statement has been through every failure by now, so equal code also shows that
            // none of them left something behind that affects a later compilation.
            EXPECT_EQ(reference, code);
            break;
        }
        ASSERT_EQ(eNOMEMORY, rc) << n;
        // Asked after run() has returned, when the failed frame is closed: memory still counted on
        // the parse tag then would have been left by that compilation.
        PSP_TAG_MEM_INFO mi{};
        ASSERT_EQ(sOKAY, psp_getTagMemInfo(s_->psp->parsetag, &mi));
        EXPECT_EQ(0u, mi.used.current) << n;
    }
    EXPECT_GT(n, 2u); // the code grew more than once
}

} // namespace expr_emit_test
} // namespace

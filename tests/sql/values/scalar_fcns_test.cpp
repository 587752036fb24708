// Built-in functions kept beside the function table (mod, ifnull, typeof)
// and the fold of a constant call, checked folded and at run time.
#include "scalar_run.h"

namespace {

using namespace kivtest::scalar;

class ScalarFcnsTest : public ScalarTest {};

TEST_F(ScalarFcnsTest, ModIfnullTypeof) {
    checkFn("mod(?, ?)", {num(7), num(3)}, is("1"), __LINE__);
    checkFn("mod(?, ?)", {num(-7), num(3)}, is("-1"), __LINE__);
    checkFn("mod(?, ?)", {real(7.5), num(2)}, is("1.5"), __LINE__);
    checkFn("mod(?, ?)", {null(), num(2)}, is("NULL"), __LINE__);
    checkFn("mod(?, ?)", {text("x"), num(2)}, fails(eSQL_FCNARG), __LINE__);
    // A division by zero is not folded: it fails when the value is stored.
    checkFn("mod(?, ?)", {num(7), num(0)}, fails(eDIVBY0), __LINE__);
    checkFn("ifnull(?, ?)", {null(), num(5)}, is("5"), __LINE__);
    checkFn("ifnull(?, ?)", {num(4), num(5)}, is("4"), __LINE__);
    checkFn("typeof(?)", {text("ab")}, is("char"), __LINE__);
    checkFn("typeof(?)", {real(1)}, is("double"), __LINE__);
}

TEST_F(ScalarFcnsTest, TypeofOfNullIsTheWordNull) {
    // A NULL literal has no type to bind; the folded form alone.
    EXPECT_EQ("NULL", runOne("typeof(NULL)", {}, false).text);
}

} // namespace

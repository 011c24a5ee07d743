/*
 * Checks Value basics: array copies share storage, number fields keep width and decimals, and nil
 * reports type 'U'. It also covers how an error handler's answer or Break reaches RaiseError and
 * RecoveryScope, and the Windows-1252 to UTF-8 round trip.
 */
#include <gtest/gtest.h>

#include <optional>

#include "runtime/error.h"
#include "runtime/value.h"

using namespace kolu;

TEST(Value, ArraysAreSharedByReference) {
    Value a = Value::array({Value(1), Value("x")});
    // Copying a Value copies the reference, so a push through b is seen through a.
    Value b = a;
    b.items().push_back(Value(true));
    EXPECT_EQ(a.items().size(), 3u);
    EXPECT_EQ(a.valtype(), 'A');
    EXPECT_EQ(Value().valtype(), 'U');
}

TEST(Value, NumbersKeepWidthAndDecimals) {
    Value n = Value::number(12.5, 10, 2);
    EXPECT_EQ(n.numberInfo().width, 10);
    EXPECT_EQ(n.numberInfo().decimals, 2);
    EXPECT_DOUBLE_EQ(n.num(), 12.5);
}

TEST(ErrorHandler, AnswerGoesBackAndBreakIsCaughtByScope) {
    // The handler answers EG_ZERODIV with 0 and throws Break for anything else. RecoveryScope
    // catches the Break, runs its second callback and returns false. Once the scope is reset, no
    // handler remains and RaiseError throws Unhandled.
    std::optional<ErrorHandlerScope> scope(std::in_place, [](ErrorObject& e) -> Value {
        if (e.GenCode == EG_ZERODIV) return Value(0);
        throw Break{};
    });
    ErrorObject zero;
    zero.GenCode = EG_ZERODIV;
    EXPECT_EQ(RaiseError(zero).num(), 0);
    bool recovered = false;
    EXPECT_FALSE(RecoveryScope([] { ErrorObject other; other.GenCode = 99; RaiseError(other); },
                               [&](const Break&) { recovered = true; }));
    EXPECT_TRUE(recovered);
    scope.reset();
    ErrorObject none;
    EXPECT_THROW(RaiseError(none), Unhandled);
}

#include "runtime/cp1252.h"

TEST(Cp1252, RoundTripsEveryByteThroughUtf8) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    // Every byte from 1 to 255 survives the trip through UTF-8, and a character with no
    // Windows-1252 form becomes "?".
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(Cp1252ToUtf8("CAFF\xC8"), "CAFF\xC3\x88");
    EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // no Windows-1252 form
}

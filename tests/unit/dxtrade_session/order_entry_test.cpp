// Order payloads, request ids and the locate verdict: what the handle would put on the wire.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/session/order_entry.hpp"
#include "dxtrade/session/short_locate.hpp"

namespace corvax::dxtrade {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Every test ticket is an AAPL DAY order. Fields not set here keep OrderTicket's defaults, which
// the expected payloads show as no prices, no instrument id and an OPENING leg.
OrderTicket ticket(std::string_view side, double quantity, std::string_view type = "MARKET") {
    OrderTicket t;
    t.symbol = "AAPL";
    t.side = side;
    t.quantity = quantity;
    t.order_type = type;
    t.time_in_force = "DAY";
    return t;
}

// This is the single leg written when no instrument id is sent. Its OPENING position effect comes
// from a ticket that never sets one.
const std::string kLeg = R"("legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}])";

// Members are sorted by name at both levels. The SELL quantity 100 is written as -100, the
// instrument id text "+42" is sent as the integer 42, and the stop price 188 is written as 188.0.
// The route goes under additionalParameters as DXBRO_ROUTING.
TEST(OrderPayload, WholeMessageWithEveryMemberInAlphabeticalOrder) {
    OrderTicket t = ticket("SELL", 100, "STOP_LIMIT");
    t.limit_price = 187.5;
    t.stop_price = 188;
    t.position_effect = "CLOSING";
    t.instrument_id = "+42";
    EXPECT_EQ(order_payload(t, "ACC1", std::string("ARCA"), "gwt-uid-1234-T").value(),
              R"({"accountId":"ACC1","additionalParameters":{"DXBRO_ROUTING":"ARCA"},)"
              R"("legs":[{"instrumentId":42,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],)"
              R"("limitPrice":187.5,"orderSide":"SELL","orderType":"STOP_LIMIT","quantity":-100,)"
              R"("requestId":"gwt-uid-1234-T","stopPrice":188.0,"timeInForce":"DAY"})");
    // No route and no account: no "additionalParameters", an empty "accountId".
    EXPECT_EQ(
        order_payload(ticket("BUY", 1), "", std::nullopt, "R").value(),
        R"({"accountId":"",)" + kLeg +
            R"(,"orderSide":"BUY","orderType":"MARKET","quantity":1,"requestId":"R","timeInForce":"DAY"})");
}

TEST(OrderPayload, SignedQuantityPricesByOrderTypeAndInstrumentIds) {
    struct Case {
        std::string_view side;
        double quantity;
        std::string_view type;
        std::optional<double> limit, stop;
        std::optional<std::string> instrument_id;
        const char* leg_id;       // the leg's "instrumentId" member, or empty
        const char* middle;       // the members between "legs" and "requestId"
        const char* stop_member;  // between "requestId" and "timeInForce"
    };
    // SELL negates the quantity and BUY takes its absolute value, so BUY -100 gives 100. Whole
    // quantities print as integers except zero, which prints as 0.0 or -0.0. A quantity of 1e19,
    // beyond the signed 64-bit range, saturates to the maximum for BUY or the minimum for SELL.
    const Case cases[] = {
        {"SELL",
         100,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"SELL","orderType":"MARKET","quantity":-100)",
         ""},
        {"BUY",
         100,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"BUY","orderType":"MARKET","quantity":100)",
         ""},
        {"BUY",
         -100,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"BUY","orderType":"MARKET","quantity":100)",
         ""},
        {"SELL",
         0.5,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"SELL","orderType":"MARKET","quantity":-0.5)",
         ""},
        {"BUY", 0, "MARKET", {}, {}, {}, "", R"("orderSide":"BUY","orderType":"MARKET","quantity":0.0)", ""},
        {"SELL",
         0,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"SELL","orderType":"MARKET","quantity":-0.0)",
         ""},
        {"BUY",
         1e19,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"BUY","orderType":"MARKET","quantity":9223372036854775807)",
         ""},
        {"SELL",
         1e19,
         "MARKET",
         {},
         {},
         {},
         "",
         R"("orderSide":"SELL","orderType":"MARKET","quantity":-9223372036854775808)",
         ""},
        // Prices go only with the order types that use them, always as floating-point numbers.
        {"BUY", 1, "MARKET", 10, 11, {}, "", R"("orderSide":"BUY","orderType":"MARKET","quantity":1)", ""},
        {"BUY",
         1,
         "LIMIT",
         10,
         11,
         {},
         "",
         R"("limitPrice":10.0,"orderSide":"BUY","orderType":"LIMIT","quantity":1)",
         ""},
        {"BUY",
         1,
         "STOP_MARKET",
         10,
         11,
         {},
         "",
         R"("orderSide":"BUY","orderType":"STOP_MARKET","quantity":1)",
         R"("stopPrice":11.0,)"},
        {"BUY",
         1,
         "STOP_MARKET",
         10,
         {},
         {},
         "",
         R"("orderSide":"BUY","orderType":"STOP_MARKET","quantity":1)",
         ""},
        {"BUY",
         1,
         "STOP_LIMIT",
         10,
         11,
         {},
         "",
         R"("limitPrice":10.0,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":1)",
         R"("stopPrice":11.0,)"},
        // Instrument ids: sent only when the text is a whole signed 64-bit number.
        {"BUY",
         1,
         "MARKET",
         {},
         {},
         "-7",
         R"("instrumentId":-7,)",
         R"("orderSide":"BUY","orderType":"MARKET","quantity":1)",
         ""},
        {"BUY", 1, "MARKET", {}, {}, "42a", "", R"("orderSide":"BUY","orderType":"MARKET","quantity":1)", ""},
        {"BUY", 1, "MARKET", {}, {}, "+", "", R"("orderSide":"BUY","orderType":"MARKET","quantity":1)", ""},
        {"BUY", 1, "MARKET", {}, {}, "+-1", "", R"("orderSide":"BUY","orderType":"MARKET","quantity":1)", ""},
        {"BUY",
         1,
         "MARKET",
         {},
         {},
         "9223372036854775808",
         "",
         R"("orderSide":"BUY","orderType":"MARKET","quantity":1)",
         ""},
        {"BUY", 1, "MARKET", {}, {}, " 1", "", R"("orderSide":"BUY","orderType":"MARKET","quantity":1)", ""},
    };
    // The instrument ids "42a", "+", "+-1", "9223372036854775808" (one past the signed 64-bit
    // maximum) and " 1" each leave the leg without instrumentId instead of refusing the order.
    // "-7" is sent as -7.
    for (const Case& c : cases) {
        OrderTicket t = ticket(c.side, c.quantity, c.type);
        t.limit_price = c.limit;
        t.stop_price = c.stop;
        t.instrument_id = c.instrument_id;
        // Splicing the pieces this way keeps every expected payload in alphabetical member order,
        // with limitPrice sorting before orderSide and stopPrice after requestId.
        const std::string expected = std::string(R"({"accountId":"A","legs":[{)") + c.leg_id +
                                     R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)" +
                                     c.middle + R"(,"requestId":"R",)" + c.stop_member +
                                     R"("timeInForce":"DAY"})";
        EXPECT_EQ(order_payload(t, "A", std::nullopt, "R").value(), expected);
    }
}

// Each input here gives an error instead of a payload. Sides must match BUY or SELL exactly,
// including case and trailing spaces, and the quantity and any price in use must be finite. A
// symbol holding an invalid UTF-8 byte gives a Json error rather than a Config one.
TEST(OrderPayload, RefusedBeforeAnythingIsBuilt) {
    struct Case {
        OrderTicket ticket;
        Error::Kind kind;
        const char* text;
    };
    // NaN and the infinities cover each finiteness check: the quantity with both, the LIMIT price
    // with NaN and the STOP_MARKET price with -inf. The expected texts show how each value is
    // printed.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    OrderTicket limit_nan = ticket("BUY", 1, "LIMIT");
    limit_nan.limit_price = nan;
    OrderTicket stop_inf = ticket("BUY", 1, "STOP_MARKET");
    stop_inf.stop_price = -inf;
    OrderTicket bad_utf8 = ticket("BUY", 1);
    bad_utf8.symbol = "AA\xff";
    const Case cases[] = {
        // A side that is not exactly BUY or SELL used to go out as a BUY.
        {ticket("sell", 1), Error::Kind::Config, "Unknown order side 'sell': expected BUY or SELL"},
        {ticket("", 1), Error::Kind::Config, "Unknown order side '': expected BUY or SELL"},
        {ticket("SELL ", 1), Error::Kind::Config, "Unknown order side 'SELL ': expected BUY or SELL"},
        {ticket("BUY", nan), Error::Kind::Config, "Order quantity is not a finite number: nan"},
        {ticket("SELL", inf), Error::Kind::Config, "Order quantity is not a finite number: inf"},
        {limit_nan, Error::Kind::Config, "Order limit price is not a finite number: nan"},
        {stop_inf, Error::Kind::Config, "Order stop price is not a finite number: -inf"},
        {bad_utf8, Error::Kind::Json, "invalid UTF-8 byte"},
    };
    for (const Case& c : cases) {
        auto payload = order_payload(c.ticket, "A", std::nullopt, "R");
        ASSERT_FALSE(payload.has_value());
        EXPECT_EQ(payload.error().kind(), c.kind);
        // Only a substring is checked, so the error text may carry more around the quoted message.
        EXPECT_THAT(payload.error().text(), HasSubstr(c.text));
    }
}

// With an account, positionKey holds accountId, positionCode and symbol. Without one, accountId is
// simply left out, and an invalid UTF-8 byte in the position code gives a Json error.
TEST(ClosePosition, BodyWithAndWithoutAccount) {
    EXPECT_EQ(
        close_position_body(std::string("ACC1"), "P-1", "AAPL", "gwt-uid-1000-x").value(),
        R"({"positionKey":{"accountId":"ACC1","positionCode":"P-1","symbol":"AAPL"},"requestId":"gwt-uid-1000-x"})");
    EXPECT_EQ(close_position_body(std::nullopt, "P-1", "AAPL", "R").value(),
              R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"R"})");
    EXPECT_EQ(close_position_body(std::nullopt, "P\xfe", "AAPL", "R").error().kind(), Error::Kind::Json);
}

// request_number reads the 16 bytes as one big-endian 128-bit integer, takes it modulo 9000 and
// adds 1000, so every number lies in 1000..9999.
TEST(RequestId, NumberIsTheWhole128BitValueModulo9000) {
    Uuid zero{};
    EXPECT_EQ(request_number(zero), 1000);
    // The 1000 offset turns the remainder 7455 noted below into 8455.
    Uuid max;
    max.fill(0xff);
    // 2^128 - 1 = 340282366920938463463374607431768211455, which is 7455 modulo 9000.
    EXPECT_EQ(request_number(max), 8455);
    // The last byte is the least significant: 9 modulo 9000 is 9, plus 1000 gives 1009. request_id
    // formats it as gwt-uid-1009-track-1.
    Uuid low{};
    low[15] = 9;
    EXPECT_EQ(request_id(low, "track-1"), "gwt-uid-1009-track-1");
    Uuid high{};
    high[0] = 1;  // 2^120 modulo 9000 = 1576
    EXPECT_EQ(request_number(high), 2576);

    // A freshly drawn uuid must print in the version-4 form, with the third group starting with 4
    // and the fourth with 8, 9, a or b. Two draws are expected to differ.
    const Uuid drawn = random_uuid().value();
    EXPECT_THAT(uuid_text(drawn),
                MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_NE(uuid_text(drawn), uuid_text(random_uuid().value()));
    const int number = request_number(drawn);
    EXPECT_GE(number, 1000);
    EXPECT_LE(number, 9999);
}

// A rejection needs a JSON object whose status is exactly the string FAILED or ERROR. The reason
// is message when that is a string, even an empty one, and "unknown error" otherwise. A lower-case
// status, an array status, a top-level array, invalid or empty text and a missing status all give
// no verdict.
TEST(LocateVerdict, OnlyAFailedOrErrorStatusRejects) {
    struct Case {
        const char* body;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {R"({"status":"ERROR"})", "unknown error"},
        {R"({"status":"FAILED","message":"No shares"})", "No shares"},
        {R"({"status":"FAILED","message":""})", ""},
        {R"({"status":"ERROR","message":42})", "unknown error"},
        {R"({"status":"OK","message":"fine"})", std::nullopt},
        {R"({"status":"failed"})", std::nullopt},
        {R"({"status":["FAILED"]})", std::nullopt},
        {R"([{"status":"FAILED"}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(locate_rejection(c.body), c.reason) << c.body;
}

}  // namespace
}  // namespace corvax::dxtrade

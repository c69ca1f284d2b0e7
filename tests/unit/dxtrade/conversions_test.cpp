// Record conversions: value_to_string, order completion, the locate tables and
// conversions, the rejection extraction.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_stderr.hpp"
#include "dxtrade/stream/conversions.hpp"

namespace corvax::dxtrade {
namespace {

// 2023-11-14T22:13:20Z
constexpr std::int64_t kNow = 1700000000000;
// The text form of kNow. The conversions fall back to it when a record carries no creation time.
constexpr const char* kNowText = "2023-11-14T22:13:20Z";

// Null and the empty string both become "". Strings lose their quotes. Numbers keep their JSON
// spelling, so 1.0 stays 1.0, 1e21 stays 1e21 and the largest 64-bit unsigned value is exact.
// Arrays and objects are written back out with object keys sorted, so {"b":1,"a":[0.5]} becomes
// {"a":[0.5],"b":1}.
TEST(ValueToString, Table) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"null", ""},
        {"1234567", "1234567"},
        {R"("1234567")", "1234567"},
        {"-5", "-5"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"1.0", "1.0"},
        {"1e21", "1e21"},
        {"true", "true"},
        {"[1,2]", "[1,2]"},
        {R"({"b":1,"a":[0.5]})", R"({"a":[0.5],"b":1})"},
        {R"("")", ""},
    };
    for (const auto& [json, text] : cases) EXPECT_EQ(value_to_string(Json::parse(json)), text) << json;
}

// ---- Order completion -------------------------------------------------------

Order order_from(const char* json) {
    // A failed parse is recorded and a default Order returned, so the remaining table cases still
    // run.
    auto order = read_order(Json::parse(json));
    EXPECT_TRUE(order.has_value()) << json;
    return order.value_or(Order{});
}

// DXtrade's borrow flag, read from the first of its three spellings the record carries.
TEST(BorrowStatus, ClassifiesTheFirstBorrowField) {
    using K = BorrowStatus::Kind;
    // Only exact spellings count. true, 1 and Y mean easy to borrow; false, 0 and N mean hard.
    // "True" and "" are Unrecognised but keep their raw text. No borrow field at all gives
    // nullopt.
    const std::vector<std::pair<std::optional<std::string>, std::optional<BorrowStatus>>> cases = {
        {"true", BorrowStatus{K::EasyToBorrow, "true"}},
        {"1", BorrowStatus{K::EasyToBorrow, "1"}},
        {"Y", BorrowStatus{K::EasyToBorrow, "Y"}},
        {"false", BorrowStatus{K::HardToBorrow, "false"}},
        {"0", BorrowStatus{K::HardToBorrow, "0"}},
        {"N", BorrowStatus{K::HardToBorrow, "N"}},
        {"True", BorrowStatus{K::Unrecognised, "True"}},
        {"", BorrowStatus{K::Unrecognised, ""}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        Json record = Json::object();
        // The unrelated "other" entry sits beside the borrow key, so it must not change the
        // result.
        if (value) record["additionalFields"] = Json{{"EASY_TO_BORROW", *value}, {"other", "x"}};
        auto instrument = read_dxtrade_instrument(record);
        ASSERT_TRUE(instrument.has_value());
        EXPECT_EQ(instrument->borrow, expected) << value.value_or("(absent)");
    }
    // Both spellings are present with opposite values, and the Y wins. So easyToBorrow is
    // consulted before easy_to_borrow.
    Instrument both;
    both.additional_fields =
        std::map<std::string, std::string>{{"easyToBorrow", "Y"}, {"easy_to_borrow", "N"}};
    EXPECT_EQ(borrow_status(both), (BorrowStatus{K::EasyToBorrow, "Y"}));
}

// Completion fills only absent fields. Side follows the quantity sign (negative SELL, zero BUY,
// none without quantity). Instrument is the smallest key of an instruments object, and account
// comes from the envelope. Times are milliseconds cut to whole seconds, so 1999 ms gives second 1.
// lastFillTime wins over modifiedTime, and a negative time gives empty text.
TEST(OrderCompletion, FillsOnlyAbsentFields) {
    struct Case {
        const char* name;
        const char* order;
        const char* account;
        std::function<void(const Order&)> check;
    };
    const std::vector<Case> cases = {
        {"negative_quantity_sells_and_created_time_is_issue_time", R"({"quantity":-5,"createdTime":1999})",
         "",
         [](const Order& o) {
             EXPECT_EQ(o.side, "SELL");
             EXPECT_EQ(o.issue_time, "1970-01-01T00:00:01Z");
         }},
        {"zero_quantity_buys", R"({"quantity":0})", "", [](const Order& o) { EXPECT_EQ(o.side, "BUY"); }},
        {"no_quantity_no_side", R"({})", "", [](const Order& o) { EXPECT_FALSE(o.side.has_value()); }},
        {"present_side_kept", R"({"side":"BUY","quantity":-1})", "",
         [](const Order& o) { EXPECT_EQ(o.side, "BUY"); }},
        {"smallest_instruments_key", R"({"instruments":{"MSFT":1,"AAPL":2}})", "",
         [](const Order& o) { EXPECT_EQ(o.instrument, "AAPL"); }},
        {"present_instrument_kept", R"({"instrument":"IBM","instruments":{"AAPL":2}})", "",
         [](const Order& o) { EXPECT_EQ(o.instrument, "IBM"); }},
        {"instruments_not_an_object", R"({"instruments":["AAPL"]})", "",
         [](const Order& o) { EXPECT_FALSE(o.instrument.has_value()); }},
        {"empty_instruments_object", R"({"instruments":{}})", "",
         [](const Order& o) { EXPECT_FALSE(o.instrument.has_value()); }},
        {"account_from_envelope", R"({})", "ACC1", [](const Order& o) { EXPECT_EQ(o.account, "ACC1"); }},
        {"no_envelope_account_leaves_absent", R"({})", "",
         [](const Order& o) { EXPECT_FALSE(o.account.has_value()); }},
        {"present_account_kept", R"({"account":"X"})", "ACC1",
         [](const Order& o) { EXPECT_EQ(o.account, "X"); }},
        {"tif_copied_from_time_in_force", R"({"timeInForce":"DAY"})", "",
         [](const Order& o) {
             EXPECT_EQ(o.tif, "DAY");
             EXPECT_EQ(o.time_in_force, "DAY");
         }},
        {"present_tif_kept", R"({"tif":"GTC","timeInForce":"DAY"})", "",
         [](const Order& o) { EXPECT_EQ(o.tif, "GTC"); }},
        {"last_fill_time_wins", R"({"lastFillTime":1000,"modifiedTime":2000})", "",
         [](const Order& o) { EXPECT_EQ(o.transaction_time, "1970-01-01T00:00:01Z"); }},
        {"modified_time_fallback", R"({"modifiedTime":2000})", "",
         [](const Order& o) { EXPECT_EQ(o.transaction_time, "1970-01-01T00:00:02Z"); }},
        {"present_times_kept", R"({"issueTime":"a","transactionTime":"b","createdTime":1,"lastFillTime":1})",
         "",
         [](const Order& o) {
             EXPECT_EQ(o.issue_time, "a");
             EXPECT_EQ(o.transaction_time, "b");
         }},
        {"unrepresentable_time_is_empty", R"({"createdTime":-1})", "",
         [](const Order& o) { EXPECT_EQ(o.issue_time, ""); }},
    };
    for (const auto& c : cases) {
        // Labels any failure inside check with the case name, since the lambdas carry no message
        // of their own.
        SCOPED_TRACE(c.name);
        std::vector<Order> orders{order_from(c.order)};
        // An empty account string stands for an envelope without an account, which leaves the
        // field absent.
        complete_orders(orders, c.account);
        c.check(orders[0]);
    }
}

// Every completable field is already set, so the completed order must compare equal to the
// original in every field.
TEST(OrderCompletion, ChangesNothingElse) {
    const Order original = order_from(
        R"({"orderId":1,"orderCode":"C","status":"NEW","quantity":2,"limitPrice":3,"side":"BUY","tif":"DAY",)"
        R"("instrument":"A","account":"X","issueTime":"i","transactionTime":"t"})");
    std::vector<Order> orders{original};
    complete_orders(orders, "ACC");
    EXPECT_EQ(orders[0], original);
}

// ---- Locate tables ---------------------------------------------------------------

TEST(LocateStatus, OrderStateTable) {
    using S = ShortLocateStatus;
    // Only exact uppercase words map. LOCATE_FILLED counts as Accepted, like
    // LOCATE_OFFER_ACCEPTED. Lowercase, empty and unlisted words such as CANCELLED all fall back
    // to Pending.
    const std::vector<std::pair<const char*, S>> cases = {
        {"PRICE_INQUIRED", S::Pending},
        {"LOCATE_OFFER_RECEIVED", S::Quoted},
        {"LOCATE_OFFER_ACCEPTED", S::Accepted},
        {"LOCATE_FILLED", S::Accepted},
        {"REJECTED", S::Failed},
        {"EXPIRED", S::Expired},
        {"locate_filled", S::Pending},
        {"", S::Pending},
        {"CANCELLED", S::Pending},
    };
    for (const auto& [word, status] : cases) EXPECT_EQ(locate_order_status(word), status) << word;
}

TEST(LocateStatus, UpdateStatusTable) {
    using S = ShortLocateStatus;
    // Several synonyms lead to each status. REJECTED_BY_USER is Declined while plain REJECTED is
    // Failed. An absent value, an empty or lowercase word, or an unknown one gives Pending.
    const std::vector<std::pair<std::optional<std::string>, S>> cases = {
        {std::nullopt, S::Pending}, {"PENDING", S::Pending},   {"SUBMITTED", S::Pending},
        {"PROCESSING", S::Pending}, {"QUOTED", S::Quoted},     {"OFFER", S::Quoted},
        {"AVAILABLE", S::Quoted},   {"ACCEPTED", S::Accepted}, {"FILLED", S::Accepted},
        {"CONFIRMED", S::Accepted}, {"DECLINED", S::Declined}, {"REJECTED_BY_USER", S::Declined},
        {"EXPIRED", S::Expired},    {"TIMEOUT", S::Expired},   {"FAILED", S::Failed},
        {"REJECTED", S::Failed},    {"ERROR", S::Failed},      {"offer", S::Pending},
        {"", S::Pending},           {"SOMETHING", S::Pending},
    };
    for (const auto& [word, status] : cases)
        EXPECT_EQ(locate_update_status(word), status) << word.value_or("<absent>");
}

// ---- Locate conversions --------------------------------------------------------------

ShortLocateOrderWire order_wire(const char* json) {
    // On a parse failure it records the failure and returns a default wire, like order_from.
    auto wire = read_short_locate_order_wire(Json::parse(json));
    EXPECT_TRUE(wire.has_value()) << json;
    return wire.value_or(ShortLocateOrderWire{});
}

TEST(LocateOrderConversion, MapsFieldsAndQuote) {
    // The numeric orderId becomes "55" and createdTime 1000 ms becomes second 1. expiresIn 2000 is
    // read as a millisecond timestamp giving second 2, not an offset from kNow. offerQuantity,
    // offerPrice and totalPrice form the quote. filledQuantity and rejectReason do not appear in
    // the result.
    const auto r = convert_locate_order(
        order_wire(R"({"orderId":55,"createdTime":1000,"state":"LOCATE_OFFER_RECEIVED","symbol":"GME",)"
                   R"("requestedQuantity":300,"offerQuantity":200,"offerPrice":0.05,"totalPrice":10,)"
                   R"("provider":"LOC1","expiresIn":2000,"filledQuantity":7,"rejectReason":"r"})"),
        kNow);
    const ShortLocateRequest expected{"55",
                                      "GME",
                                      "LOC1",
                                      "1970-01-01T00:00:01Z",
                                      300,
                                      ShortLocateStatus::Quoted,
                                      ShortLocateQuote{"1970-01-01T00:00:02Z", 200, 0.05, 10.0}};
    EXPECT_EQ(r, expected);
}

TEST(LocateOrderConversion, QuoteOnlyWithAnOfferAndNowForMissingCreation) {
    // An offerQuantity of 0 yields no quote even with a price. A missing createdTime falls back to
    // kNowText.
    const auto no_offer =
        convert_locate_order(order_wire(R"({"orderId":1,"offerQuantity":0,"offerPrice":0.5})"), kNow);
    EXPECT_FALSE(no_offer.quote.has_value());
    EXPECT_EQ(no_offer.created_at, kNowText);
    EXPECT_EQ(no_offer.status, ShortLocateStatus::Pending);

    const auto offer =
        convert_locate_order(order_wire(R"({"orderId":1,"offerQuantity":100,"expiresIn":0})"), kNow);
    ASSERT_TRUE(offer.quote.has_value());
    EXPECT_EQ(offer.quote->expires_at, "");
    EXPECT_EQ(offer.quote->available_quantity, 100);
}

ShortLocateUpdateBody update_body(const char* json) {
    auto body = read_short_locate_update_body(Json::parse(json));
    EXPECT_TRUE(body.has_value()) << json;
    return body.value_or(ShortLocateUpdateBody{});
}

// For updates, id is preferred over requestId, and with neither the result is nullopt. The first
// case shows the cost derived as rate 0.02 × quantity 500 = 10.0. Explicit ratePerShare,
// totalCost, availableQuantity, requestedQuantity and expiresAt win over rate, the product,
// quantity and expirationTime. Without a rate the quote's rate and cost are 0. A negative
// createdTime gives empty text, not kNowText.
TEST(LocateUpdateConversion, Table) {
    using S = ShortLocateStatus;
    struct Case {
        const char* name;
        const char* body;
        std::optional<ShortLocateRequest> expected;
    };
    const std::vector<Case> cases = {
        {"quote_from_rate_and_quantity", R"({"requestId":"R1","status":"OFFER","rate":0.02,"quantity":500})",
         ShortLocateRequest{"R1", "", "", kNowText, 500, S::Quoted, ShortLocateQuote{"", 500, 0.02, 10.0}}},
        {"status_only", R"({"id":"L1","status":"TIMEOUT"})",
         ShortLocateRequest{"L1", "", "", kNowText, 0, S::Expired, std::nullopt}},
        {"no_id_gives_nothing", R"({"symbol":"A","status":"OFFER"})", std::nullopt},
        {"id_preferred_and_explicit_fields",
         R"({"id":"L2","requestId":"R2","symbol":"GME","destination":"D","requestedQuantity":10,"quantity":20,)"
         R"("availableQuantity":8,"rate":1,"ratePerShare":0.5,"totalCost":3,"expiresAt":"soon","expirationTime":1000,)"
         R"("createdTime":2000,"message":"m"})",
         ShortLocateRequest{"L2", "GME", "D", "1970-01-01T00:00:02Z", 10, S::Pending,
                            ShortLocateQuote{"soon", 8, 0.5, 3.0}}},
        {"expiration_time_when_no_expires_at", R"({"id":"L3","availableQuantity":4,"expirationTime":3000})",
         ShortLocateRequest{"L3", "", "", kNowText, 0, S::Pending,
                            ShortLocateQuote{"1970-01-01T00:00:03Z", 4, 0.0, 0.0}}},
        {"unrepresentable_creation_time", R"({"id":"L4","createdTime":-1})",
         ShortLocateRequest{"L4", "", "", "", 0, S::Pending, std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_locate_update(update_body(c.body), kNow), c.expected) << c.name;
    }
}

// ---- Rejection extraction ----------------------------------------------------------------

TEST(RejectionExtraction, Table) {
    struct Case {
        const char* name;
        const char* body;
        std::vector<OrderRejection> expected;
    };
    // A rejection is taken only from an array entry whose category is TRADE_LOG and whose
    // parameters object has orderStatus exactly REJECTED and a non-empty rejectReason. A string
    // orderKey is the id; otherwise orderCode is used, as with the numeric orderKey 5. A missing
    // symbol is empty.
    const std::vector<Case> cases = {
        {"order_key_preferred",
         R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"R","symbol":"S","orderKey":"K","orderCode":"C"}}])",
         {{"K", "S", "R"}}},
        {"order_code_fallback",
         R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"R","orderKey":5,"orderCode":"C"}}])",
         {{"C", "", "R"}}},
        {"empty_reason_skipped",
         R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"","symbol":"S"}}])",
         {}},
        {"other_category_skipped",
         R"([{"messageCategory":"INFO","parameters":{"orderStatus":"REJECTED","rejectReason":"R"}}])",
         {}},
        {"other_status_skipped",
         R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"rejected","rejectReason":"R"}}])",
         {}},
        {"no_parameters_skipped", R"([{"messageCategory":"TRADE_LOG"}])", {}},
        {"odd_entries_skipped_others_kept",
         R"([1,null,{"messageCategory":7},{"messageCategory":"TRADE_LOG","parameters":[]},)"
         R"({"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"R2","symbol":"S2"}}])",
         {{"", "S2", "R2"}}},
        {"not_an_array", R"({"messageCategory":"TRADE_LOG"})", {}},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(extract_rejections(Json::parse(c.body)), c.expected) << c.name;
        ::testing::internal::GetCapturedStderr();
    }
}

TEST(RejectionExtraction, WritesOneLinePerRejection) {
    const std::string err = corvax::testing::child_stderr([] {
        extract_rejections(Json::parse(
            R"([{"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"Not enough buying power","symbol":"AAPL"}},)"
            R"({"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"","symbol":"MSFT"}},)"
            R"({"messageCategory":"TRADE_LOG","parameters":{"orderStatus":"REJECTED","rejectReason":"Halted","orderCode":"C1"}}])"));
    });
    // The empty-reason MSFT entry produces no line. The third entry has no symbol, so it prints
    // "symbol=" empty, and its orderCode is not printed.
    EXPECT_EQ(err,
              "[ws] ORDER REJECTED: symbol=AAPL reason=Not enough buying power\n"
              "[ws] ORDER REJECTED: symbol= reason=Halted\n");
}

// ---- NaN-tolerant summary fields ----------------------------------------------------------

TEST(SummaryWire, NanTolerantReading) {
    struct Case {
        const char* value;
        bool reads;
        std::optional<double> day_high;
    };
    // null, "NaN" and "nan" read as absent. Numbers, and strings that parse completely as a float,
    // are accepted, including a sign, an exponent or a leading dot. Trailing junk, empty text, a
    // leading space, hex and non-numeric JSON types make the whole record fail.
    const std::vector<Case> cases = {
        {"null", true, std::nullopt},
        {R"("NaN")", true, std::nullopt},
        {R"("nan")", true, std::nullopt},
        {"2", true, 2.0},
        {"2.5", true, 2.5},
        {R"("1.5")", true, 1.5},
        {R"("+1.5e2")", true, 150.0},
        {R"(".5")", true, 0.5},
        {R"("-3")", true, -3.0},
        {R"("1.5x")", false, {}},
        {R"("")", false, {}},
        {R"(" 1")", false, {}},
        {R"("0x10")", false, {}},
        {"true", false, {}},
        {"[1]", false, {}},
        {"{}", false, {}},
    };
    for (const auto& c : cases) {
        // Each value becomes the only field of the record, so reads reflects dayHigh alone.
        const auto wire = read_summary_wire(Json::parse(std::string(R"({"dayHigh":)") + c.value + "}"));
        ASSERT_EQ(wire.has_value(), c.reads) << c.value;
        if (wire) {
            EXPECT_EQ(wire->day_high, c.day_high) << c.value;
        }
    }
    const auto missing = read_summary_wire(Json::parse("{}"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->day_high.has_value());
    // A wrong type in another field, dayOpen, fails with the same message wording, so the rule is
    // not limited to dayHigh.
    EXPECT_NE(read_summary_wire(Json::parse(R"({"dayOpen":false})"))
                  .error()
                  .text()
                  .find(R"(a float or the string "NaN")"),
              std::string::npos);
}

}  // namespace
}  // namespace corvax::dxtrade

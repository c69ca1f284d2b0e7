// The codec against the reference's known-good byte vectors.
#include <gtest/gtest.h>

#include <variant>

#include "tws/decoder.hpp"
#include "tws/encoder.hpp"
#include "tws/framing.hpp"
#include "wire_text.hpp"

namespace corvax::tws {
namespace {

using testing::hex_bytes;
using testing::nul;
using testing::pipes;

// Decodes pipe text at the given version (178 unless told otherwise) and expects a T; failures are
// non-fatal expectations, and a default T is returned so the calling test goes on and its field
// checks fail instead of crashing.
template <class T>
T decode_as(std::string_view pipes_text, int version = 178) {
    // nul turns each '|' into the NUL that terminates a field on the wire.
    auto decoded = decode_message(nul(pipes_text), version);
    // The ternary reads error() only when decoding failed; on success it streams an empty string.
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().text);
    if (!decoded) return T{};
    EXPECT_TRUE(std::holds_alternative<T>(*decoded));
    // The second holds_alternative check guards std::get, which throws bad_variant_access when the
    // message decoded to another type.
    return std::holds_alternative<T>(*decoded) ? std::get<T>(*decoded) : T{};
}

// An openOrder at version 178 in pipe form; the open-order test decodes it, trims one field off it
// and inserts one into it to probe how the layout depends on the version.
const std::string kVector8 =
    "5|12|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25|0.0|GTC||DU1234567||0||7|987654321|0|0|"
    "0||"
    "987654321.0/DU1234567/"
    "100|||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|0||0|None||0||||?|0|0||0|0||||||0|0|"
    "0|2147483647|2147483647|||0||IB|0|0||0|0|Submitted|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308||||||0|0|0|None|1."
    "7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|0||||0|1|0|0|0|||0||100|0.02|||";

// Compares the client's opening request byte for byte, then pushes a framed server answer through
// FrameReader and expects version 178 and the time text back.
TEST(TwsHandshake, RequestStartApiAndServerHelloMatchVectors1To3) {
    EXPECT_EQ(handshake_request(), hex_bytes({0x41, 0x50, 0x49, 0x00, 0x00, 0x00, 0x00, 0x09, 0x76, 0x31,
                                              0x37, 0x36, 0x2e, 0x2e, 0x31, 0x37, 0x38}));

    const std::string answer = hex_bytes({0x00, 0x00, 0x00, 0x1a}) + nul("178|20250415 19:38:30 EST|");
    FrameReader reader;
    reader.feed(answer);
    auto payload = reader.next();
    // Both the outer result of next() and its inner value must be present before the double
    // dereference below.
    ASSERT_TRUE(payload && *payload);
    EXPECT_EQ(decode_server_hello(**payload), (ServerHello{178, "20250415 19:38:30 EST"}));
    // Zero buffered bytes show that the reader took the whole frame and kept nothing over.
    EXPECT_EQ(reader.buffered(), 0u);

    // frame() wraps the encoded startApi payload, so the expected bytes cover the header and the
    // NUL-terminated fields together.
    EXPECT_EQ(frame(*encode_start_api(7)),
              hex_bytes({0x00, 0x00, 0x00, 0x08, 0x37, 0x31, 0x00, 0x32, 0x00, 0x37, 0x00, 0x00}));
}

// Only two shapes are refused: a field count other than two and a non-numeric version. A negative
// number is passed through as the version unchanged, here -1.
TEST(TwsHandshake, ServerHelloRejectsWrongShapes) {
    EXPECT_EQ(decode_server_hello(nul("178|")).error().text, "handshake answer has 1 fields (expected 2)");
    EXPECT_EQ(decode_server_hello(nul("abc|time|")).error().text,
              "handshake answer has a non-numeric server version");
    EXPECT_EQ(decode_server_hello(nul("-1|host:7496|"))->server_version, -1);
}

// After the message id and a version field come the account, then the contract fields, then
// position and average cost parsed as numbers.
TEST(TwsDecoder, PositionLineVector4) {
    const auto p =
        decode_as<PositionLine>("61|3|DU1234567|265598|AAPL|STK||0.0|||NASDAQ|USD|AAPL|NMS|100|150.25|");
    EXPECT_EQ(p.account, "DU1234567");
    EXPECT_EQ(p.contract.con_id, 265598);
    EXPECT_EQ(p.contract.symbol, "AAPL");
    EXPECT_EQ(p.contract.sec_type, "STK");
    EXPECT_EQ(p.contract.exchange, "NASDAQ");
    EXPECT_EQ(p.contract.currency, "USD");
    EXPECT_EQ(p.contract.trading_class, "NMS");
    EXPECT_EQ(p.position, 100.0);
    EXPECT_EQ(p.avg_cost, 150.25);
}

// No version field follows this message id: the 12 right after 3 is already the order id, and the
// empty field near the end decodes to an empty string.
TEST(TwsDecoder, OrderStatusVector5) {
    const auto s = decode_as<OrderStatus>("3|12|Filled|100|0|187.5|987654321|0|187.5|7||0|");
    EXPECT_EQ(s, (OrderStatus{12, "Filled", 100, 0, 187.5, 987654321, 0, 187.5, 7, "", 0.0}));
}

// An error message arrives framed like any other; the decoder gives ApiMessage with request id
// 9001, code 200, the text and an empty last string.
TEST(TwsDecoder, ErrorVector6) {
    const std::string bytes = hex_bytes({0x00, 0x00, 0x00, 0x44}) +
                              nul("4|2|9001|200|No security definition has been found for the request||");
    FrameReader reader;
    reader.feed(bytes);
    auto payload = reader.next();
    ASSERT_TRUE(payload && *payload);
    auto decoded = decode_message(**payload, 178);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<ApiMessage>(*decoded),
              (ApiMessage{9001, 200, "No security definition has been found for the request", ""}));
}

// Both orders are encoded at version 178 and must match the reference field for field. A limit
// price of nullopt is written as an empty field, not as 0.
TEST(TwsEncoder, PlaceOrderVector7LimitAndMarket) {
    OrderRequest lmt{"BUY", 100, "LMT", 150.25, "GTC", "DU1234567", std::nullopt, false};
    const auto lmt_payload = encode_place_order(12, stock_contract("AAPL"), lmt, 178);
    ASSERT_TRUE(lmt_payload);
    EXPECT_EQ(pipes(*lmt_payload),
              "3|12|0|AAPL|STK||0|||SMART||USD|||||BUY|100|LMT|150.25||GTC||DU1234567||0||1|0|0|0|0|0|0|0||0|"
              "||||||0||"
              "-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0||||0|||");
    // The 194 bytes include the NUL after each of the 114 fields.
    EXPECT_EQ(lmt_payload->size(), 194u);
    EXPECT_EQ(split_fields(*lmt_payload).size(), 114u);

    OrderRequest mkt{"SELL", 10, "MKT", std::nullopt, "DAY", "DU1234567", std::nullopt, false};
    const auto mkt_payload = encode_place_order(13, stock_contract("AAPL"), mkt, 178);
    ASSERT_TRUE(mkt_payload);
    EXPECT_EQ(pipes(*mkt_payload),
              "3|13|0|AAPL|STK||0|||SMART||USD|||||SELL|10|MKT|||DAY||DU1234567||0||1|0|0|0|0|0|0|0||0|||||||"
              "0||-1|0|"
              "||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|0|0|0|||||||0|||||||||0|0|0||||0|||");
    // 188 is 194 minus 6. The six characters of "150.25" are gone, "SELL" is one longer than "BUY"
    // and "10" is one shorter than "100", which nets to six.
    EXPECT_EQ(mkt_payload->size(), 188u);

    // V 176 still carries faProfile; 177 does not.
    EXPECT_EQ(split_fields(*encode_place_order(12, stock_contract("AAPL"), lmt, 176)).size(), 115u);
    EXPECT_EQ(split_fields(*encode_place_order(12, stock_contract("AAPL"), lmt, 177)).size(), 114u);
}

// The vector must decode completely at 178, so every field is read at its place; then the same
// order is checked at a shorter length and at version 176.
TEST(TwsDecoder, OpenOrderVector8ConsumesEveryFieldAtEachVersion) {
    const auto o = decode_as<OpenOrder>(kVector8);
    EXPECT_EQ(o.order_id, 12);
    EXPECT_EQ(o.contract.con_id, 265598);
    EXPECT_EQ(o.contract.symbol, "AAPL");
    EXPECT_EQ(o.contract.sec_type, "STK");
    EXPECT_EQ(o.contract.exchange, "SMART");
    EXPECT_EQ(o.contract.currency, "USD");
    EXPECT_EQ(o.order.action, "BUY");
    EXPECT_EQ(o.order.total_quantity, 100.0);
    EXPECT_EQ(o.order.order_type, "LMT");
    EXPECT_EQ(o.order.limit_price, 150.25);
    EXPECT_EQ(o.order.tif, "GTC");
    EXPECT_EQ(o.order.account, "DU1234567");
    EXPECT_EQ(o.order.client_id, 7);
    EXPECT_EQ(o.order.perm_id, 987654321);
    EXPECT_EQ(o.state.status, "Submitted");
    // nullopt here shows that the decoder turns the large value in the commission slot into an
    // absent value rather than a number.
    EXPECT_EQ(o.state.commission, std::nullopt);

    // One field fewer at 178 is too short; at 176 the same order carries faProfile.
    const std::string at178 = kVector8;
    // Dropping the final separator removes the last field, and the decoder must refuse the message
    // rather than fill in a default.
    EXPECT_FALSE(decode_message(nul(at178.substr(0, at178.size() - 1)), 178));
    const auto fa = at178.find("|||||||||0||-1|");  // faGroup..faPercentage sit inside this run
    std::string at176 = at178;
    // One extra '|' at the start of that run adds one empty field, the slot that version 176 reads
    // and 178 does not.
    at176.insert(fa, "|");
    const auto o176 = decode_message(nul(at176), 176);
    ASSERT_TRUE(o176);
    // The order decoded at 176 equals the one decoded at 178, so the extra field is read and
    // dropped without shifting the fields after it.
    EXPECT_EQ(std::get<OpenOrder>(*o176), o);
    // One field more than the same text has at 178.
    EXPECT_EQ(split_fields(nul(at176)).size(), 136u);
}

// The execution time is kept as text, double space included; the last field is the one that only
// version 178 expects.
TEST(TwsDecoder, ExecutionVector9AndCommission) {
    const std::string v9 =
        "11|-1|12|265598|AAPL|STK||0.0|||ISLAND|USD|AAPL|NMS|0000e0d5.67fe667b.01.01|20250415  "
        "19:38:31|DU1234567|"
        "ISLAND|BOT|100|187.5|987654321|7|0|100|187.5|||||2|0|";
    const auto e = decode_as<Execution>(v9);
    EXPECT_EQ(e.req_id, -1);
    EXPECT_EQ(e.order_id, 12);
    EXPECT_EQ(e.exec_id, "0000e0d5.67fe667b.01.01");
    EXPECT_EQ(e.time, "20250415  19:38:31");
    EXPECT_EQ(e.side, "BOT");
    EXPECT_EQ(e.shares, 100.0);
    EXPECT_EQ(e.price, 187.5);
    EXPECT_EQ(e.last_liquidity, 2);
    // At 177 the same fill has no pendingPriceRevision: 31 fields decode.
    EXPECT_TRUE(decode_message(nul(v9.substr(0, v9.size() - 2)), 177));
    EXPECT_FALSE(decode_message(nul(v9.substr(0, v9.size() - 2)), 178));

    // The two large values decode to nullopt and the empty last field to 0, as the expected
    // CommissionReport shows.
    const auto c = decode_as<CommissionReport>(
        "59|1|0000e0d5.67fe667b.01.01|1.0|USD|1.7976931348623157E308|1.7976931348623157E308||");
    EXPECT_EQ(c, (CommissionReport{"0000e0d5.67fe667b.01.01", 1.0, "USD", std::nullopt, std::nullopt, 0}));
}

// A long contract-details answer; the checks cover the contract part, text fields, the trading
// hours and a counted list of security ids.
TEST(TwsDecoder, ContractDataVector10) {
    const auto d = decode_as<ContractDetails>(
        "10|9001|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||ACTIVETIM,AD,LMT,MKT|SMART,AMEX,NYSE,"
        "NASDAQ|1|0|"
        "APPLE INC|NASDAQ||Technology|Computers|Computers|US/Eastern|"
        "20250415:0400-20250415:2000;20250416:0400-20250416:2000|20250415:0930-20250415:1600;20250416:0930-"
        "20250416:1600|"
        "||1|ISIN|US0378331005|1|||26,26,26,26||COMMON|1|1|100|");
    EXPECT_EQ(d.req_id, 9001);
    EXPECT_EQ(d.contract.con_id, 265598);
    EXPECT_EQ(d.contract.symbol, "AAPL");
    EXPECT_EQ(d.contract.currency, "USD");
    // An empty field stays an empty string rather than being defaulted.
    EXPECT_EQ(d.contract.multiplier, "");
    EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
    EXPECT_EQ(d.min_tick, 0.01);
    EXPECT_EQ(d.long_name, "APPLE INC");
    // The first hours field holds two ranges separated by ';', and trading_hours_entries yields
    // them as two strings.
    EXPECT_EQ(d.trading_hours_entries(),
              (std::vector<std::string>{"20250415:0400-20250415:2000", "20250416:0400-20250416:2000"}));
    // The count 1 is followed by one tag and value pair, which gives a single entry.
    EXPECT_EQ(d.sec_id_list.size(), 1u);
    EXPECT_EQ(d.stock_type, "COMMON");
    EXPECT_EQ(d.suggested_size_increment, 100.0);
    // This end marker, id 52, carries a version field before the request id.
    EXPECT_EQ(decode_as<ContractDetailsEnd>("52|1|9001|").req_id, 9001);
}

TEST(TwsDecoder, OneLinersOfSection11) {
    // Accounts are split at commas. In the second case spaces are trimmed and the blank and
    // trailing entries are dropped, so " DU1, ,DU2," gives two accounts.
    EXPECT_EQ(decode_as<ManagedAccounts>("15|1|DU1234567,DU7654321|").accounts,
              (std::vector<std::string>{"DU1234567", "DU7654321"}));
    EXPECT_EQ(decode_as<ManagedAccounts>("15|1| DU1, ,DU2,|").accounts,
              (std::vector<std::string>{"DU1", "DU2"}));
    EXPECT_EQ(decode_as<NextValidId>("9|1|12|").order_id, 12);
    EXPECT_EQ(decode_as<AccountSummaryLine>("63|1|9001|DU1234567|NetLiquidation|100000.50|USD|"),
              (AccountSummaryLine{9001, "DU1234567", "NetLiquidation", "100000.50", "USD"}));
    EXPECT_EQ(decode_as<AccountSummaryEnd>("64|1|9001|").req_id, 9001);
    // For end markers without data, the type check inside decode_as is the whole test; the
    // returned value is not used.
    decode_as<PositionEnd>("62|1|");
    decode_as<OpenOrderEnd>("53|1|");
    EXPECT_EQ(decode_as<OrderStatus>("3|12|Cancelled|0|100|0|987654321|0|0|7||0|").status, "Cancelled");
    // The large last value decodes to nullopt, and a negative first value parses as is.
    EXPECT_EQ(decode_as<Pnl>("94|9100|-125.5|310.25|1.7976931348623157E308|"),
              (Pnl{9100, -125.5, 310.25, std::nullopt}));
    // After the count 2, each sample gives con id, symbol, sec type, primary exchange, currency,
    // then a count of derivative types followed by that many types, a description and one more
    // field. The second sample's count of 0 means no types follow.
    const auto samples = decode_as<SymbolSamples>(
        "79|9000|2|265598|AAPL|STK|NASDAQ|USD|2|OPT|WAR|APPLE INC||38708077|APC|STK|IBIS|EUR|0|APPLE INC||");
    ASSERT_EQ(samples.samples.size(), 2u);
    EXPECT_EQ(samples.samples[0].contract.description, "APPLE INC");
    EXPECT_EQ(samples.samples[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    EXPECT_EQ(samples.samples[1].contract.primary_exchange, "IBIS");
}

TEST(TwsEncoder, RequestsOfSection6) {
    struct Case {
        Encoded payload;
        std::string expected;
    };
    // Some requests carry a fixed version after the message id, while ids 81, 92 and 93 go
    // straight to the request id.
    const Case cases[] = {
        {encode_req_managed_accounts(), "17|1|"},
        {encode_req_ids(), "8|1|1|"},
        {encode_req_account_summary(9001, "All", "NetLiquidation,$LEDGER:ALL"),
         "62|1|9001|All|NetLiquidation,$LEDGER:ALL|"},
        {encode_cancel_account_summary(9001), "63|1|9001|"},
        {encode_req_positions(), "61|1|"},
        {encode_cancel_positions(), "64|1|"},
        {encode_req_all_open_orders(), "16|1|"},
        {encode_cancel_order(12), "4|1|12||"},
        {encode_req_matching_symbols(9000, "AAP"), "81|9000|AAP|"},
        {encode_req_contract_details(9001, stock_contract("AAPL")),
         "9|8|9001|0|AAPL|STK||0|||SMART||USD|||0||||"},
        {encode_req_pnl(9100, "DU1234567", ""), "92|9100|DU1234567||"},
        {encode_cancel_pnl(9100), "93|9100|"},
    };
    for (const auto& c : cases) {
        // Streaming the expected text names the failing case when an encoder returns an error.
        ASSERT_TRUE(c.payload) << c.expected;
        EXPECT_EQ(pipes(*c.payload), c.expected);
    }
}

// Encoders refuse a text holding a NUL, which would end its field early, and a text with bytes
// above 0x7F; ordinary lowercase text with a space is accepted.
TEST(TwsEncoder, RefusesTextsThatWouldBreakTheFraming) {
    // The explicit length 5 keeps the embedded NUL, which a plain literal would cut off.
    EXPECT_FALSE(encode_req_matching_symbols(1, std::string("AA\0PL", 5)));
    EXPECT_FALSE(encode_req_pnl(1, "DU\xC3\xA9", ""));
    EXPECT_TRUE(encode_req_matching_symbols(1, "apple inc"));
}

}  // namespace
}  // namespace corvax::tws

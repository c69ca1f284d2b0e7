// What-if previews and stop orders on the wire: the placeOrder fields they set and the
// preview an openOrder answer carries.
#include <gtest/gtest.h>

#include <variant>

#include "tws/decoder.hpp"
#include "tws/encoder.hpp"
#include "tws/framing.hpp"
#include "wire_text.hpp"

namespace corvax::tws {
namespace {

using testing::nul;

// The reference's what-if answer for a LMT BUY 100 AAPL @ 150.25 preview (order id 14).
const std::string kWhatIfAnswer =
    "5|14|265598|AAPL|STK||0|?||SMART|USD|AAPL|NMS|BUY|100|LMT|150.25|0.0|GTC||DU1234567||0||7|0|0|0|0||0/"
    "DU1234567/100|||||||||0||-1|0||||||2147483647|0|0|0||3|0|0||0|0||0|None||0||||?|0|0||0|0||||||0|0|0|"
    "2147483647|2147483647|||0||IB|0|0||0|1|PreSubmitted|25000.0|22500.0|100000.0|7512.5|6760.0|-1.0|32512.5|"
    "29260.0|99999.0|1.0|1.0|1.0|USD||0|0|0|None|1.7976931348623157E308|1.7976931348623157E308|"
    "1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|1.7976931348623157E308|0||||0|1|0|"
    "0|"
    "0|||0||100|0.02|||";

TEST(TwsWhatIf, TheAnswerCarriesMarginBeforeChangeAndAfter) {
    auto decoded = decode_message(nul(kWhatIfAnswer), 178);
    ASSERT_TRUE(decoded) << decoded.error().text;
    const auto& o = std::get<OpenOrder>(*decoded);
    EXPECT_TRUE(o.order.what_if);
    const OrderState& s = o.state;
    EXPECT_EQ(s.status, "PreSubmitted");
    EXPECT_EQ(
        (std::vector<std::string>{s.init_margin_before, s.maint_margin_before, s.equity_with_loan_before,
                                  s.init_margin_change, s.maint_margin_change, s.equity_with_loan_change,
                                  s.init_margin_after, s.maint_margin_after, s.equity_with_loan_after}),
        (std::vector<std::string>{"25000.0", "22500.0", "100000.0", "7512.5", "6760.0", "-1.0", "32512.5",
                                  "29260.0", "99999.0"}));
    EXPECT_EQ(s.commission, 1.0);
    EXPECT_EQ(s.commission_currency, "USD");
}

TEST(TwsWhatIf, PlaceOrderSetsWhatIfAndTheStopAsAuxPrice) {
    OrderRequest order;
    order.action = "BUY";
    order.total_quantity = 100;
    order.order_type = "LMT";
    order.limit_price = 150.25;
    order.tif = "GTC";
    order.account = "DU1234567";
    order.what_if = true;
    // The reference's what-if request, field for field.
    EXPECT_EQ(
        *encode_place_order(14, stock_contract("AAPL"), order, 178),
        nul("3|14|0|AAPL|STK||0|||SMART||USD|||||BUY|100|LMT|150.25||GTC||DU1234567||0||1|0|0|0|0|0|0|0||0|||"
            "||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||1||0|0|0|0|||||||0|||||||||0|0|0||||0|"
            "||"));

    order.what_if = false;
    order.order_type = "STP LMT";
    order.aux_price = 149.5;
    // The fields are views into the payload, so it must outlive them.
    const auto payload = encode_place_order(15, stock_contract("AAPL"), order, 178);
    const auto fields = split_fields(*payload);
    ASSERT_EQ(fields.size(), 114u);
    EXPECT_EQ(fields[18], "STP LMT");
    EXPECT_EQ(fields[19], "150.25");  // limit price
    EXPECT_EQ(fields[20], "149.5");   // auxPrice: the stop
    EXPECT_EQ(fields[84], "0");       // whatIf
    order.order_type = "STP";
    const auto stop_payload = encode_place_order(16, stock_contract("AAPL"), order, 178);
    const auto stop = split_fields(*stop_payload);
    EXPECT_EQ(stop[19], "");  // a stop market order has no limit price
    EXPECT_EQ(stop[20], "149.5");
}

}  // namespace
}  // namespace corvax::tws

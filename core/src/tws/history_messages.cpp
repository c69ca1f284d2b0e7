// The completed-order message (101) walked field by field at server versions 176..178,
// and the order-condition walk it shares with the open-order message.
#include "history_messages.hpp"

#include <string>

#include "tws/protocol.hpp"

namespace corvax::tws {

namespace {

// The number of fields after a condition's type, by type; 0 for unknown types.
std::size_t condition_fields(std::int32_t type) {
    switch (type) {
        case 1:
            return 6;  // price
        case 3:
            return 3;  // time
        case 4:
            return 3;  // margin
        case 5:
            return 4;  // execution
        case 6:
            return 5;  // volume
        case 7:
            return 5;  // percent change
        default:
            return 0;
    }
}

}  // namespace

void skip_order_conditions(FieldCursor& c) {
    const std::size_t conditions = c.count(4);
    for (std::size_t i = 0; i < conditions && c.ok(); ++i) {
        const std::int32_t type = c.i32();
        const std::size_t n = condition_fields(type);
        if (n == 0) {
            c.fail("unknown order condition type " + std::to_string(type));
            return;
        }
        c.skip(n);
    }
    if (conditions > 0) c.skip(2);  // conditionsIgnoreRth, conditionsCancelOrder
}

CompletedOrder read_completed_order(FieldCursor& c, int version) {
    CompletedOrder out;
    auto& k = out.contract;
    k.con_id = c.i32();
    k.symbol = c.str();
    k.sec_type = c.str();
    k.last_trade_date_or_contract_month = c.str();
    k.strike = c.f64();
    k.right = c.str();
    k.multiplier = c.str();
    k.exchange = c.str();
    k.currency = c.str();
    k.local_symbol = c.str();
    k.trading_class = c.str();
    out.action = c.str();
    out.total_quantity = c.dec();
    out.order_type = c.str();
    out.limit_price = c.opt_f64();
    out.aux_price = c.opt_f64();
    out.tif = c.str();
    c.skip(1);  // ocaGroup
    out.account = c.str();
    c.skip(2);  // openClose, origin
    out.order_ref = c.str();
    out.perm_id = c.i64();
    c.skip(7);  // outsideRth, hidden, discretionaryAmt, goodAfterTime, faGroup, faMethod, faPercentage
    if (version < kFaProfileDesupport) c.skip(1);  // faProfile
    c.skip(21);  // modelCode, goodTillDate, rule80A, percentOffset, settlingFirm, shortSaleSlot,
                 // designatedLocation, exemptCode, startingPrice, stockRefPrice, delta,
                 // stockRangeLower, stockRangeUpper, displaySize, sweepToFill, allOrNone, minQty,
                 // ocaType, triggerMethod, volatility, volatilityType
    const std::string_view delta_neutral_type = c.view();
    c.skip(1);  // deltaNeutralAuxPrice
    if (!delta_neutral_type.empty()) c.skip(4);
    c.skip(4);               // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent
    c.skip(1);               // comboLegsDescrip
    c.skip(8 * c.count(8));  // combo legs
    c.skip(c.count(1));      // order combo leg prices
    c.skip(2 * c.count(2));  // smart-combo routing params
    c.skip(2);               // scaleInitLevelSize, scaleSubsLevelSize
    const auto scale_increment = c.opt_f64();
    if (scale_increment && *scale_increment > 0.0) c.skip(7);
    const std::string_view hedge_type = c.view();
    if (!hedge_type.empty()) c.skip(1);
    c.skip(3);                   // clearingAccount, clearingIntent, notHeld
    if (c.boolean()) c.skip(3);  // delta-neutral contract
    const std::string_view algo = c.view();
    if (!algo.empty()) c.skip(2 * c.count(2));
    c.skip(1);  // solicited
    out.status = c.str();
    c.skip(2);  // randomizeSize, randomizePrice
    if (out.order_type == "PEG BENCH" || out.order_type == "PEGBENCH") c.skip(5);
    skip_order_conditions(c);
    c.skip(6);  // trailStopPrice, lmtPriceOffset, cashQty, dontUseAutoPriceForHedge, isOmsContainer,
                // autoCancelDate
    out.filled_quantity = c.opt_dec();
    c.skip(6);  // refFuturesConId, autoCancelParent, shareholder, imbalanceOnly,
                // routeMarketableToBbo, parentPermId
    out.completed_time = c.str();
    out.completed_status = c.str();
    c.skip(5);  // minTradeQty, minCompeteSize, competeAgainstBestOffset, midOffsetAtWhole/Half
    return out;
}

}  // namespace corvax::tws

// Request layouts at server versions 176..178; field comments name the wire fields.
#include "tws/encoder.hpp"

#include "field_writer.hpp"

namespace corvax::tws {

/// The contract's fields as the order and the contract-details requests both carry them,
/// from the contract id to the trading class.
void write_contract(FieldWriter& w, const Contract& contract) {
    w.integer(contract.con_id)
        .text(contract.symbol)
        .text(contract.sec_type)
        .text(contract.last_trade_date_or_contract_month)
        .decimal(contract.strike)
        .text(contract.right)
        .text(contract.multiplier)
        .text(contract.exchange)
        .text(contract.primary_exchange)
        .text(contract.currency)
        .text(contract.local_symbol)
        .text(contract.trading_class);
}

Encoded encode_start_api(std::int32_t client_id) {
    return std::move(FieldWriter{}.integer(out::kStartApi).integer(2).integer(client_id).empty()).finish();
}

Encoded encode_req_managed_accounts() {
    return std::move(FieldWriter{}.integer(out::kReqManagedAccts).integer(1)).finish();
}

Encoded encode_req_ids() {
    return std::move(FieldWriter{}.integer(out::kReqIds).integer(1).integer(1)).finish();
}

Encoded encode_req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags) {
    return std::move(FieldWriter{}
                         .integer(out::kReqAccountSummary)
                         .integer(1)
                         .integer(req_id)
                         .text(group)
                         .text(tags))
        .finish();
}

Encoded encode_cancel_account_summary(std::int32_t req_id) {
    return std::move(FieldWriter{}.integer(out::kCancelAccountSummary).integer(1).integer(req_id)).finish();
}

Encoded encode_req_positions() {
    return std::move(FieldWriter{}.integer(out::kReqPositions).integer(1)).finish();
}

Encoded encode_cancel_positions() {
    return std::move(FieldWriter{}.integer(out::kCancelPositions).integer(1)).finish();
}

Encoded encode_req_all_open_orders() {
    return std::move(FieldWriter{}.integer(out::kReqAllOpenOrders).integer(1)).finish();
}

Encoded encode_place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order,
                           int server_version) {
    FieldWriter w;
    w.integer(out::kPlaceOrder).integer(order_id);
    write_contract(w, contract);
    w.empty().empty();  // secIdType, secId
    // main order fields
    w.text(order.action)
        .decimal(order.total_quantity)
        .text(order.order_type)
        .optional_decimal(order.order_type == "LMT" || order.order_type == "STP LMT" ? order.limit_price
                                                                                     : std::nullopt)
        .optional_decimal(order.order_type == "STP" || order.order_type == "STP LMT"
                              ? order.aux_price
                              : std::nullopt)  // auxPrice
        .text(order.tif)
        .empty()  // ocaGroup
        .text(order.account)
        .empty()        // openClose
        .integer(0)     // origin
        .empty()        // orderRef
        .boolean(true)  // transmit
        .integer(0)     // parentId
        .boolean(false)
        .boolean(false)  // blockOrder, sweepToFill
        .integer(0)
        .integer(0)  // displaySize, triggerMethod
        .boolean(false)
        .boolean(false);  // outsideRth, hidden
    // no combo legs: secType is never BAG here
    w.empty()        // sharesAllocation
        .integer(0)  // discretionaryAmt
        .empty()
        .empty()  // goodAfterTime, goodTillDate
        .empty()
        .empty()
        .empty();                                         // faGroup, faMethod, faPercentage
    if (server_version < kFaProfileDesupport) w.empty();  // faProfile
    w.empty()                                             // modelCode
        .integer(0)
        .empty()      // shortSaleSlot, designatedLocation
        .integer(-1)  // exemptCode
        .integer(0)   // ocaType
        .empty()
        .empty()         // rule80A, settlingFirm
        .boolean(false)  // allOrNone
        .empty()
        .empty()  // minQty, percentOffset
        .boolean(false)
        .boolean(false)
        .empty()     // eTradeOnly, firmQuoteOnly, nbboPriceCap
        .integer(0)  // auctionStrategy
        .empty()
        .empty()
        .empty()  // startingPrice, stockRefPrice, delta
        .empty()
        .empty()         // stockRangeLower, stockRangeUpper
        .boolean(false)  // overridePercentageConstraints
        .empty()
        .empty()  // volatility, volatilityType
        .empty()
        .empty()         // deltaNeutralOrderType, deltaNeutralAuxPrice
        .boolean(false)  // continuousUpdate
        .empty()         // referencePriceType
        .empty()
        .empty()  // trailStopPrice, trailingPercent
        .empty()
        .empty()
        .empty()  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
        .empty()
        .empty()
        .empty()         // scaleTable, activeStartTime, activeStopTime
        .empty()         // hedgeType
        .boolean(false)  // optOutSmartRouting
        .empty()
        .empty()         // clearingAccount, clearingIntent
        .boolean(false)  // notHeld
        .boolean(false)  // deltaNeutralContract present
        .empty()
        .empty()                 // algoStrategy, algoId
        .boolean(order.what_if)  // whatIf
        .empty()                 // orderMiscOptions
        .boolean(false)          // solicited
        .boolean(false)
        .boolean(false)  // randomizeSize, randomizePrice
        .integer(0)      // conditionsCount
        .empty()         // adjustedOrderType
        .empty()
        .empty()
        .empty()
        .empty()
        .empty()     // triggerPrice .. adjustedTrailingAmount
        .integer(0)  // adjustableTrailingUnit
        .empty()     // extOperator
        .empty()
        .empty()  // softDollarTier name, value
        .empty()  // cashQty
        .empty()
        .empty()
        .empty()
        .empty()         // mifid2 decision maker/algo, execution trader/algo
        .boolean(false)  // dontUseAutoPriceForHedge
        .boolean(false)  // isOmsContainer
        .boolean(false)  // discretionaryUpToLimitPrice
        .empty()         // usePriceMgmtAlgo (TWS default)
        .empty()
        .empty()         // duration, postToAts
        .boolean(false)  // autoCancelParent
        .empty()         // advancedErrorOverride
        .empty();        // manualOrderTime
    return std::move(w).finish();
}

Encoded encode_cancel_order(std::int32_t order_id) {
    return std::move(FieldWriter{}.integer(out::kCancelOrder).integer(1).integer(order_id).empty()).finish();
}

Encoded encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern) {
    return std::move(FieldWriter{}.integer(out::kReqMatchingSymbols).integer(req_id).text(pattern)).finish();
}

Encoded encode_req_contract_details(std::int32_t req_id, const Contract& contract) {
    FieldWriter w;
    w.integer(out::kReqContractData).integer(8).integer(req_id);
    write_contract(w, contract);
    w.boolean(false)  // includeExpired
        .empty()
        .empty()   // secIdType, secId
        .empty();  // issuerId
    return std::move(w).finish();
}

Encoded encode_req_pnl(std::int32_t req_id, std::string_view account, std::string_view model_code) {
    return std::move(FieldWriter{}.integer(out::kReqPnl).integer(req_id).text(account).text(model_code))
        .finish();
}

Encoded encode_cancel_pnl(std::int32_t req_id) {
    return std::move(FieldWriter{}.integer(out::kCancelPnl).integer(req_id)).finish();
}

}  // namespace corvax::tws

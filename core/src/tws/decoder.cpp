// Field walkers for every incoming message this client reads, at server versions
// 176..178. Each walks the fields in wire order honouring every condition, so a
// field after a conditional or counted group is never read by a fixed index.
#include "tws/decoder.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "field_cursor.hpp"
#include "history_messages.hpp"
#include "market_decode.hpp"
#include "text_escapes.hpp"

namespace corvax::tws {
namespace {

// Splits one comma-joined field into account codes and trims spaces and tabs from each. Empty
// pieces are dropped. For example, "A1, B2,," yields two accounts, and an empty field yields none.
ManagedAccounts read_managed_accounts(FieldCursor& c) {
    c.skip(1);  // message version
    ManagedAccounts out;
    const std::string_view list = c.view();
    std::size_t begin = 0;
    // `<=` lets the piece after the last comma be visited. Then `begin` becomes `size()+1` and the
    // loop stops.
    while (begin <= list.size()) {
        std::size_t end = list.find(',', begin);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(begin, end - begin);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) out.accounts.emplace_back(item);
        begin = end + 1;
    }
    return out;
}

NextValidId read_next_valid_id(FieldCursor& c) {
    c.skip(1);
    return NextValidId{c.i32()};
}

// After the version come the id, the code, and two text fields. Both text fields go through
// Java-style unicode unescaping.
ApiMessage read_error(FieldCursor& c) {
    c.skip(1);
    ApiMessage out;
    out.id = c.i32();
    out.code = c.i32();
    out.message = unescape_java_unicode(c.view());
    out.advanced_order_reject_json = unescape_java_unicode(c.view());
    return out;
}

// No version field is skipped here. The fields are read in wire order starting with the order id,
// and the market-cap price may be unset.
OrderStatus read_order_status(FieldCursor& c) {
    OrderStatus out;
    out.order_id = c.i32();
    out.status = c.str();
    out.filled = c.dec();
    out.remaining = c.dec();
    out.avg_fill_price = c.f64();
    out.perm_id = c.i64();
    out.parent_id = c.i32();
    out.last_fill_price = c.f64();
    out.client_id = c.i32();
    out.why_held = c.str();
    out.mkt_cap_price = c.opt_f64();
    return out;
}

// Walks every open-order field in wire order but keeps only the contract, selected order fields
// and the order state. The rest are skipped by count so later fields stay aligned. `version` only
// decides whether the faProfile field is present.
OpenOrder read_open_order(FieldCursor& c, int version) {
    OpenOrder out;
    auto& k = out.contract;
    auto& o = out.order;
    out.order_id = c.i32();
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
    o.action = c.str();
    o.total_quantity = c.dec();
    o.order_type = c.str();
    o.limit_price = c.opt_f64();
    o.aux_price = c.opt_f64();
    o.tif = c.str();
    o.oca_group = c.str();
    o.account = c.str();
    o.open_close = c.str();
    o.origin = c.i32();
    o.order_ref = c.str();
    o.client_id = c.i32();
    o.perm_id = c.i64();
    o.outside_rth = c.boolean();
    o.hidden = c.boolean();
    c.skip(1);  // discretionaryAmt
    o.good_after_time = c.str();
    c.skip(4);                                     // sharesAllocation, faGroup, faMethod, faPercentage
    if (version < kFaProfileDesupport) c.skip(1);  // faProfile
    o.model_code = c.str();
    o.good_till_date = c.str();
    c.skip(12);  // rule80A, percentOffset, settlingFirm, shortSaleSlot, designatedLocation, exemptCode,
                 // auctionStrategy, startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper
    c.skip(9);   // displaySize, blockOrder, sweepToFill, allOrNone, minQty, ocaType, eTradeOnly,
                 // firmQuoteOnly, nbboPriceCap
    o.parent_id = c.i32();
    c.skip(3);  // triggerMethod, volatility, volatilityType
    // The delta-neutral type is read before its aux price. When it is non-empty, eight more
    // delta-neutral fields follow that aux price.
    const std::string_view delta_neutral_type = c.view();
    c.skip(1);  // deltaNeutralAuxPrice
    if (!delta_neutral_type.empty()) c.skip(8);
    c.skip(6);  // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent, basisPoints(+Type)
    c.skip(1);  // comboLegsDescrip
    // Each counted group reads its count field, then skips count times the fields per item. For
    // example, two combo legs skip 2*8 = 16 fields.
    c.skip(8 * c.count(8));  // combo legs
    c.skip(c.count(1));      // order combo leg prices
    c.skip(2 * c.count(2));  // smart-combo routing params
    c.skip(2);               // scaleInitLevelSize, scaleSubsLevelSize
    const auto scale_increment = c.opt_f64();
    // The seven scale fields are present only when the increment is set and positive. An unset or
    // zero increment skips nothing more.
    if (scale_increment && *scale_increment > 0.0) c.skip(7);
    const std::string_view hedge_type = c.view();
    // A non-empty hedge type is followed by its hedge parameter.
    if (!hedge_type.empty()) c.skip(1);
    c.skip(4);                   // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
    // The delta-neutral contract flag is read as a boolean. When true, three contract fields
    // follow.
    if (c.boolean()) c.skip(3);  // delta-neutral contract
    const std::string_view algo = c.view();
    // A non-empty algo strategy is followed by its counted tag/value parameters. An empty strategy
    // has no count field at all.
    if (!algo.empty()) c.skip(2 * c.count(2));
    c.skip(1);  // solicited
    o.what_if = c.boolean();
    auto& s = out.state;
    s.status = c.str();
    s.init_margin_before = c.str();  // before and change: V >= 142, always within our pin
    s.maint_margin_before = c.str();
    s.equity_with_loan_before = c.str();
    s.init_margin_change = c.str();
    s.maint_margin_change = c.str();
    s.equity_with_loan_change = c.str();
    s.init_margin_after = c.str();
    s.maint_margin_after = c.str();
    s.equity_with_loan_after = c.str();
    s.commission = c.opt_f64();
    s.min_commission = c.opt_f64();
    s.max_commission = c.opt_f64();
    s.commission_currency = c.str();
    s.warning_text = c.str();
    c.skip(2);  // randomizeSize, randomizePrice
    // Both spellings of the pegged-to-benchmark type carry five extra fields.
    if (o.order_type == "PEG BENCH" || o.order_type == "PEGBENCH") c.skip(5);
    skip_order_conditions(c);
    c.skip(8);  // adjustedOrderType .. adjustableTrailingUnit
    c.skip(3);  // soft-dollar tier
    c.skip(1);  // cashQty
    c.skip(4);  // dontUseAutoPriceForHedge, isOmsContainer, discretionaryUpToLimitPrice, usePriceMgmtAlgo
    c.skip(3);  // duration, postToAts, autoCancelParent
    c.skip(5);  // minTradeQty, minCompeteSize, competeAgainstBestOffset, midOffsetAtWhole/Half
    return out;
}

// Reads the execution fields in wire order. The pending-price-revision flag exists only from
// kPendingPriceRevision on, and is left at its default below that.
Execution read_execution(FieldCursor& c, int version) {
    Execution out;
    out.req_id = c.i32();
    out.order_id = c.i32();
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
    out.exec_id = c.str();
    out.time = c.str();
    out.account = c.str();
    out.exchange = c.str();
    out.side = c.str();
    out.shares = c.dec();
    out.price = c.f64();
    out.perm_id = c.i64();
    out.client_id = c.i32();
    out.liquidation = c.i32();
    out.cum_qty = c.dec();
    out.avg_price = c.f64();
    out.order_ref = c.str();
    out.ev_rule = c.str();
    out.ev_multiplier = c.opt_f64();
    out.model_code = c.str();
    out.last_liquidity = c.i32();
    if (version >= kPendingPriceRevision) out.pending_price_revision = c.boolean();
    return out;
}

// Only the message version is skipped. The yield redemption date is read as an integer, unlike the
// optional numbers before it.
CommissionReport read_commission(FieldCursor& c) {
    c.skip(1);
    CommissionReport out;
    out.exec_id = c.str();
    out.commission = c.opt_f64();
    out.currency = c.str();
    out.realized_pnl = c.opt_f64();
    out.yield = c.opt_f64();
    out.yield_redemption_date = c.i32();
    return out;
}

PositionLine read_position(FieldCursor& c) {
    // The message's own version, not the server version, gates the optional tail. Trading class
    // needs version 2 or later, and average cost needs 3 or later. For example, a version-2 line
    // has a trading class but keeps the default average cost.
    const std::int32_t message_version = c.i32();
    PositionLine out;
    out.account = c.str();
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
    if (message_version >= 2) k.trading_class = c.str();
    // An unset size (empty or one of the max literals) reads as 0, a flat line: TWS marks a
    // size unset when it has none to report, such as a line kept for a position closed
    // today, and the one reading that can never make a holding up is "no holding". A size
    // that is not a number at all fails the line instead (see FieldCursor).
    out.position = c.dec();
    if (message_version >= 3) out.avg_cost = c.opt_f64();
    return out;
}

AccountSummaryLine read_account_summary(FieldCursor& c) {
    c.skip(1);
    AccountSummaryLine out;
    out.req_id = c.i32();
    out.account = c.str();
    out.tag = c.str();
    out.value = c.str();
    out.currency = c.str();
    return out;
}

// There is no version field. The contract fields are interleaved with detail fields in wire order,
// so the assignment order here must follow the wire rather than the struct.
ContractDetails read_contract_details(FieldCursor& c) {
    ContractDetails out;
    auto& k = out.contract;
    out.req_id = c.i32();
    k.symbol = c.str();
    k.sec_type = c.str();
    k.last_trade_date_or_contract_month = c.str();
    k.strike = c.f64();
    k.right = c.str();
    k.exchange = c.str();
    k.currency = c.str();
    k.local_symbol = c.str();
    out.market_name = c.str();
    k.trading_class = c.str();
    k.con_id = c.i32();
    out.min_tick = c.f64();
    k.multiplier = c.str();
    out.order_types = c.str();
    out.valid_exchanges = c.str();
    out.price_magnifier = c.i32();
    out.under_con_id = c.i32();
    out.long_name = unescape_java_unicode(c.view());
    k.primary_exchange = c.str();
    out.contract_month = c.str();
    out.industry = c.str();
    out.category = c.str();
    out.subcategory = c.str();
    out.time_zone_id = c.str();
    out.trading_hours = c.str();
    out.liquid_hours = c.str();
    out.ev_rule = c.str();
    out.ev_multiplier = c.opt_f64();
    const std::size_t ids = c.count(2);
    // Each security id is a tag/value pair. The loop also stops once the cursor has failed, so a
    // bogus large count cannot keep it reading.
    for (std::size_t i = 0; i < ids && c.ok(); ++i) {
        std::string tag = c.str();
        out.sec_id_list.emplace_back(std::move(tag), c.str());
    }
    out.agg_group = c.i32();
    out.under_symbol = c.str();
    out.under_sec_type = c.str();
    out.market_rule_ids = c.str();
    out.real_expiration_date = c.str();
    out.stock_type = c.str();
    out.min_size = c.opt_dec();
    out.size_increment = c.opt_dec();
    out.suggested_size_increment = c.opt_dec();
    return out;
}

SymbolSamples read_symbol_samples(FieldCursor& c) {
    SymbolSamples out;
    out.req_id = c.i32();
    // This is a nested counted group: each sample carries its own count of derivative security
    // types before its description and issuer id.
    const std::size_t n = c.count(8);
    for (std::size_t i = 0; i < n && c.ok(); ++i) {
        SymbolSample sample;
        auto& k = sample.contract;
        k.con_id = c.i32();
        k.symbol = c.str();
        k.sec_type = c.str();
        k.primary_exchange = c.str();
        k.currency = c.str();
        const std::size_t kinds = c.count(1);
        for (std::size_t j = 0; j < kinds && c.ok(); ++j) sample.derivative_sec_types.push_back(c.str());
        k.description = c.str();
        sample.issuer_id = c.str();
        out.samples.push_back(std::move(sample));
    }
    return out;
}

Pnl read_pnl(FieldCursor& c) {
    Pnl out;
    out.req_id = c.i32();
    out.daily = c.opt_f64();
    out.unrealized = c.opt_f64();
    out.realized = c.opt_f64();
    return out;
}

// Market-data ids are checked first and go to their own decoder. Any id not listed becomes
// OtherMessage rather than an error, so unhandled messages do not count as decode failures.
IncomingMessage read_by_id(int id, FieldCursor& c, int version) {
    if (is_market_message(id)) return read_market_message(id, c);
    switch (id) {
        case in::kManagedAccts:
            return read_managed_accounts(c);
        case in::kNextValidId:
            return read_next_valid_id(c);
        case in::kErrMsg:
            return read_error(c);
        case in::kOpenOrder:
            return read_open_order(c, version);
        case in::kOrderStatus:
            return read_order_status(c);
        case in::kOpenOrderEnd:
            c.skip(1);
            return OpenOrderEnd{};
        case in::kExecutionData:
            return read_execution(c, version);
        case in::kCommissionReport:
            return read_commission(c);
        case in::kPositionData:
            return read_position(c);
        case in::kPositionEnd:
            c.skip(1);
            return PositionEnd{};
        case in::kAccountSummary:
            return read_account_summary(c);
        case in::kAccountSummaryEnd:
            c.skip(1);
            // End markers skip their version field and then carry the request id they close.
            return AccountSummaryEnd{c.i32()};
        case in::kContractData:
            return read_contract_details(c);
        case in::kContractDataEnd:
            c.skip(1);
            return ContractDetailsEnd{c.i32()};
        case in::kSymbolSamples:
            return read_symbol_samples(c);
        case in::kPnl:
            return read_pnl(c);
        case in::kCompletedOrder:
            return read_completed_order(c, version);
        case in::kCompletedOrdersEnd:
            // The completed-orders end marker is decoded without reading any field.
            return CompletedOrdersEnd{};
        case in::kExecutionDataEnd:
            c.skip(1);
            return ExecutionEnd{c.i32()};
        default:
            return OtherMessage{id};
    }
}

}  // namespace

// Rejects over-long messages, splits the payload into fields, parses the leading message id, then
// walks the rest with a cursor. Read failures are collected in the cursor and turned into one
// error after the walk.
std::expected<IncomingMessage, CodecError> decode_message(std::string_view payload, int server_version) {
    // Counted before splitting: a frame of NUL bytes would otherwise cost a view per byte.
    if (const auto nuls = static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\0'));
        nuls > kMaxMessageFields) {
        // Each field ends in a NUL, so the NUL count bounds the field count. Checking it first
        // stops an oversized message before any split work is done.
        return std::unexpected(CodecError{"message with " + std::to_string(nuls) + " fields (more than " +
                                          std::to_string(kMaxMessageFields) + ")"});
    }
    const auto fields = split_fields(payload);
    if (fields.empty()) return std::unexpected(CodecError{"empty message"});
    int id = 0;
    const auto head = fields.front();
    const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), id);
    // The whole first field must be digits. For example, "12a" fails because `from_chars` stops
    // before the 'a'.
    if (head.empty() || ec != std::errc{} || end != head.data() + head.size()) {
        return std::unexpected(CodecError{"message id is not a number"});
    }
    // The cursor starts after the id field, so each walker's first read is the field right after
    // the id.
    FieldCursor cursor(std::span<const std::string_view>(fields).subspan(1));
    IncomingMessage message = read_by_id(id, cursor, server_version);
    // The walkers do not check each read, so this single check is what rejects a short or
    // malformed message. The partly filled message is then discarded, and the error names the id,
    // the field count and the cursor's failure text.
    if (!cursor.ok()) {
        return std::unexpected(CodecError{"message " + std::to_string(id) + " with " +
                                          std::to_string(fields.size()) + " fields: " + cursor.failure()});
    }
    return message;
}

}  // namespace corvax::tws

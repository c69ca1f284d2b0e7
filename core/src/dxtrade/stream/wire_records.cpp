// Readers of the DXtrade wire records; the key order of each reader is its array form.
#include "dxtrade/stream/wire.hpp"

#include "record_reader.hpp"

namespace corvax::dxtrade {

// Each key is handed with its target field to one RecordReader, and finish moves the filled struct
// into the returned Result. id is the one key read with required; the other five go through
// optional.
Result<DxTradeAccount> read_dxtrade_account(const Json& value) {
    RecordReader r(value, "DxTradeAccount");
    DxTradeAccount a;
    r.required("id", a.id);
    r.optional("accountCode", a.account_code);
    r.optional("paperMoney", a.paper_money);
    r.optional("cashType", a.cash_type);
    r.optional("tradeAssetTypes", a.trade_asset_types);
    r.optional("currency", a.currency);
    return r.finish(std::move(a));
}

// Both fields are nested records. record(read_dxtrade_account) adapts the single-account reader
// for currentAccount, and records(...) passes the same reader for the availableAccounts list.
Result<AccountsBody> read_accounts_body(const Json& value) {
    RecordReader r(value, "AccountsBody");
    AccountsBody b;
    r.optional("currentAccount", b.current_account, record(read_dxtrade_account));
    r.defaulted("availableAccounts", b.available_accounts, records(read_dxtrade_account));
    return r.finish(std::move(b));
}

// allMetrics is handed to read_account_metrics, so that reader's rules, not this one's, decide
// what a metrics record may hold.
Result<AccountMetricsBody> read_account_metrics_body(const Json& value) {
    RecordReader r(value, "AccountMetricsBody");
    AccountMetricsBody b;
    r.optional("allMetrics", b.all_metrics, record(read_account_metrics));
    return r.finish(std::move(b));
}

// All five quote keys are read with optional; none goes through required.
Result<QuoteWire> read_quote_wire(const Json& value) {
    RecordReader r(value, "QuoteWire");
    QuoteWire q;
    r.optional("symbol", q.symbol);
    r.optional("bid", q.bid);
    r.optional("ask", q.ask);
    r.optional("markPrice", q.mark_price);
    r.optional("date", q.date);
    return r.finish(std::move(q));
}

// lastDirection is read last, so it is the sixth key in this reader's order.
Result<TradeWire> read_trade_wire(const Json& value) {
    RecordReader r(value, "TradeWire");
    TradeWire t;
    r.optional("symbol", t.symbol);
    r.optional("last", t.last);
    r.optional("volume", t.volume);
    r.optional("quantity", t.quantity);
    r.optional("time", t.time);
    r.optional("lastDirection", t.last_direction);
    return r.finish(std::move(t));
}

// The five day prices go through nan_tolerant instead of optional; this is the only reader here
// that uses it. symbol, openInterest and quantity stay with optional.
Result<SummaryWire> read_summary_wire(const Json& value) {
    RecordReader r(value, "SummaryWire");
    SummaryWire s;
    r.optional("symbol", s.symbol);
    r.nan_tolerant("dayHigh", s.day_high);
    r.nan_tolerant("dayLow", s.day_low);
    r.nan_tolerant("dayOpen", s.day_open);
    r.nan_tolerant("dayClosePrice", s.day_close_price);
    r.nan_tolerant("prevDayClose", s.prev_day_close);
    r.optional("openInterest", s.open_interest);
    r.optional("quantity", s.quantity);
    return r.finish(std::move(s));
}

// destinationCodes is the single key, read with defaulted and no nested reader.
Result<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& value) {
    RecordReader r(value, "ShortLocateDestinationsBody");
    ShortLocateDestinationsBody b;
    r.defaulted("destinationCodes", b.destination_codes);
    return r.finish(std::move(b));
}

// orderId is the one required key. The next thirteen keys use defaulted, and rejectReason alone
// uses optional.
Result<ShortLocateOrderWire> read_short_locate_order_wire(const Json& value) {
    RecordReader r(value, "ShortLocateOrderWire");
    ShortLocateOrderWire w;
    r.required("orderId", w.order_id);
    r.defaulted("accountId", w.account_id);
    r.defaulted("accountCode", w.account_code);
    r.defaulted("createdTime", w.created_time);
    r.defaulted("state", w.state);
    r.defaulted("symbol", w.symbol);
    r.defaulted("requestedQuantity", w.requested_quantity);
    r.defaulted("offerQuantity", w.offer_quantity);
    r.defaulted("filledQuantity", w.filled_quantity);
    r.defaulted("offerPrice", w.offer_price);
    r.defaulted("fillPrice", w.fill_price);
    r.defaulted("totalPrice", w.total_price);
    r.defaulted("provider", w.provider);
    r.defaulted("expiresIn", w.expires_in);
    r.optional("rejectReason", w.reject_reason);
    return r.finish(std::move(w));
}

// Every one of the fifteen keys is read with optional; none is required.
Result<ShortLocateUpdateBody> read_short_locate_update_body(const Json& value) {
    RecordReader r(value, "ShortLocateUpdateBody");
    ShortLocateUpdateBody b;
    r.optional("id", b.id);
    r.optional("requestId", b.request_id);
    r.optional("symbol", b.symbol);
    r.optional("requestedQuantity", b.requested_quantity);
    r.optional("quantity", b.quantity);
    r.optional("destination", b.destination);
    r.optional("status", b.status);
    r.optional("availableQuantity", b.available_quantity);
    r.optional("rate", b.rate);
    r.optional("ratePerShare", b.rate_per_share);
    r.optional("totalCost", b.total_cost);
    r.optional("expiresAt", b.expires_at);
    r.optional("expirationTime", b.expiration_time);
    r.optional("createdTime", b.created_time);
    r.optional("message", b.message);
    return r.finish(std::move(b));
}

// settings is the single key, read with required and no nested reader.
Result<UserSettingsBody> read_user_settings_body(const Json& value) {
    RecordReader r(value, "UserSettingsBody");
    UserSettingsBody b;
    r.required("settings", b.settings);
    return r.finish(std::move(b));
}

// defaultRoutes is the single key, read with required and no nested reader.
Result<DefaultRoutesBody> read_default_routes_body(const Json& value) {
    RecordReader r(value, "DefaultRoutesBody");
    DefaultRoutesBody b;
    r.required("defaultRoutes", b.default_routes);
    return r.finish(std::move(b));
}

namespace {

// The nested records of the ladder and time-and-sales bodies.

Result<LadderExchangeWire> read_ladder_exchange_wire(const Json& value) {
    // exchangeCode is required and size defaulted. The function has internal linkage, so only code
    // in this file, here the ladder-level reader, can pass it on.
    RecordReader r(value, "LadderExchangeWire");
    LadderExchangeWire e;
    r.required("exchangeCode", e.exchange_code);
    r.defaulted("size", e.size);
    return r.finish(std::move(e));
}

// price and size are both required. marketMakerTOs nests exchange records through
// records(read_ladder_exchange_wire).
Result<LadderLevelWire> read_ladder_level_wire(const Json& value) {
    RecordReader r(value, "LadderLevelWire");
    LadderLevelWire l;
    r.required("price", l.price);
    r.required("size", l.size);
    r.defaulted("marketMakerTOs", l.market_maker_tos, records(read_ladder_exchange_wire));
    return r.finish(std::move(l));
}

// Both keys are required; this reader is used only for the orderBookSymbol of a ladder book.
Result<LadderSymbolWire> read_ladder_symbol_wire(const Json& value) {
    RecordReader r(value, "LadderSymbolWire");
    LadderSymbolWire s;
    r.required("symbol", s.symbol);
    r.required("modelFilter", s.model_filter);
    return r.finish(std::move(s));
}

// time, price and size are required; exchangeCode and type are optional and sit between and after
// them in the reading order.
Result<TimeAndSaleEntryWire> read_time_and_sale_entry_wire(const Json& value) {
    RecordReader r(value, "TimeAndSaleEntryWire");
    TimeAndSaleEntryWire e;
    r.required("time", e.time);
    r.optional("exchangeCode", e.exchange_code);
    r.required("price", e.price);
    r.required("size", e.size);
    r.optional("type", e.type);
    return r.finish(std::move(e));
}

}  // namespace

// orderBookSymbol goes through the nested symbol reader with required. bids and asks share the one
// level reader under defaulted.
Result<LadderBookWire> read_ladder_book_wire(const Json& value) {
    RecordReader r(value, "LadderBookWire");
    LadderBookWire b;
    r.required("orderBookSymbol", b.order_book_symbol, record(read_ladder_symbol_wire));
    r.defaulted("bids", b.bids, records(read_ladder_level_wire));
    r.defaulted("asks", b.asks, records(read_ladder_level_wire));
    return r.finish(std::move(b));
}

// list nests time-and-sale entries through records(read_time_and_sale_entry_wire), the last of the
// readers kept in the unnamed namespace.
Result<TimeAndSaleSymbolWire> read_time_and_sale_symbol_wire(const Json& value) {
    RecordReader r(value, "TimeAndSaleSymbolWire");
    TimeAndSaleSymbolWire s;
    r.required("symbol", s.symbol);
    r.defaulted("list", s.list, records(read_time_and_sale_entry_wire));
    return r.finish(std::move(s));
}

}  // namespace corvax::dxtrade

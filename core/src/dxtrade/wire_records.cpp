// Readers of the DXtrade wire records; the key order of each reader is its array form.
#include "corvax/dxtrade/wire.hpp"

#include "dxtrade/wire_read.hpp"

namespace corvax::dxtrade {

using wire::RecordReader;

// Indexes follow the call order, and the count 6 equals the number of calls, so the array form
// holds at most six elements. A missing id fails with "missing field `id`"; the other fields stay
// empty when absent or null.
Result<DxTradeAccount> read_dxtrade_account(const Json& value) {
    RecordReader r(value, 6, "DxTradeAccount");
    DxTradeAccount a;
    r.required(0, "id", a.id);
    r.optional(1, "accountCode", a.account_code);
    r.optional(2, "paperMoney", a.paper_money);
    r.optional(3, "cashType", a.cash_type);
    r.optional(4, "tradeAssetTypes", a.trade_asset_types);
    r.optional(5, "currency", a.currency);
    return wire::finish(r, std::move(a));
}

Result<AccountsBody> read_accounts_body(const Json& value) {
    // currentAccount decodes through the DxTradeAccount overload of decode, and availableAccounts
    // through the vector overload, which uses that same overload per element. A missing list keeps
    // its default, but a null one fails as "invalid type: null, expected a sequence at
    // `availableAccounts`".
    RecordReader r(value, 2, "AccountsBody");
    AccountsBody b;
    r.optional(0, "currentAccount", b.current_account);
    r.defaulted(1, "availableAccounts", b.available_accounts);
    return wire::finish(r, std::move(b));
}

Result<AccountMetricsBody> read_account_metrics_body(const Json& value) {
    // allMetrics goes through decode_record with read_account_metrics, so a nested failure arrives
    // as that reader's error text followed by " at `allMetrics`".
    RecordReader r(value, 1, "AccountMetricsBody");
    AccountMetricsBody b;
    r.optional(0, "allMetrics", b.all_metrics);
    return wire::finish(r, std::move(b));
}

Result<QuoteWire> read_quote_wire(const Json& value) {
    // Example: the array [ "X", 1.5 ] fills symbol and bid and leaves ask, markPrice and date
    // empty, since get reports indexes past the end as missing.
    RecordReader r(value, 5, "QuoteWire");
    QuoteWire q;
    r.optional(0, "symbol", q.symbol);
    r.optional(1, "bid", q.bid);
    r.optional(2, "ask", q.ask);
    r.optional(3, "markPrice", q.mark_price);
    r.optional(4, "date", q.date);
    return wire::finish(r, std::move(q));
}

Result<TradeWire> read_trade_wire(const Json& value) {
    RecordReader r(value, 6, "TradeWire");
    TradeWire t;
    r.optional(0, "symbol", t.symbol);
    r.optional(1, "last", t.last);
    r.optional(2, "volume", t.volume);
    r.optional(3, "quantity", t.quantity);
    r.optional(4, "time", t.time);
    r.optional(5, "lastDirection", t.last_direction);
    return wire::finish(r, std::move(t));
}

Result<SummaryWire> read_summary_wire(const Json& value) {
    // The five day prices may also arrive as decimal strings or as "NaN"/"nan", which leave the
    // field empty. Example: dayHigh "12.5" becomes 12.5.
    RecordReader r(value, 8, "SummaryWire");
    SummaryWire s;
    r.optional(0, "symbol", s.symbol);
    r.nan_tolerant(1, "dayHigh", s.day_high);
    r.nan_tolerant(2, "dayLow", s.day_low);
    r.nan_tolerant(3, "dayOpen", s.day_open);
    r.nan_tolerant(4, "dayClosePrice", s.day_close_price);
    r.nan_tolerant(5, "prevDayClose", s.prev_day_close);
    r.optional(6, "openInterest", s.open_interest);
    r.optional(7, "quantity", s.quantity);
    return wire::finish(r, std::move(s));
}

Result<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& value) {
    RecordReader r(value, 1, "ShortLocateDestinationsBody");
    ShortLocateDestinationsBody b;
    r.defaulted(0, "destinationCodes", b.destination_codes);
    return wire::finish(r, std::move(b));
}

Result<ShortLocateOrderWire> read_short_locate_order_wire(const Json& value) {
    // orderId is the only field whose absence fails. The thirteen defaulted fields keep their
    // defaults when missing, but a JSON null there is still passed to decode, so it fails unless
    // that field's type accepts null.
    RecordReader r(value, 15, "ShortLocateOrderWire");
    ShortLocateOrderWire w;
    r.required(0, "orderId", w.order_id);
    r.defaulted(1, "accountId", w.account_id);
    r.defaulted(2, "accountCode", w.account_code);
    r.defaulted(3, "createdTime", w.created_time);
    r.defaulted(4, "state", w.state);
    r.defaulted(5, "symbol", w.symbol);
    r.defaulted(6, "requestedQuantity", w.requested_quantity);
    r.defaulted(7, "offerQuantity", w.offer_quantity);
    r.defaulted(8, "filledQuantity", w.filled_quantity);
    r.defaulted(9, "offerPrice", w.offer_price);
    r.defaulted(10, "fillPrice", w.fill_price);
    r.defaulted(11, "totalPrice", w.total_price);
    r.defaulted(12, "provider", w.provider);
    r.defaulted(13, "expiresIn", w.expires_in);
    r.optional(14, "rejectReason", w.reject_reason);
    return wire::finish(r, std::move(w));
}

Result<ShortLocateUpdateBody> read_short_locate_update_body(const Json& value) {
    // All fifteen fields are optional, so any may be missing or null. Only a wrong type fails, and
    // the first such failure skips the reading of every later field.
    RecordReader r(value, 15, "ShortLocateUpdateBody");
    ShortLocateUpdateBody b;
    r.optional(0, "id", b.id);
    r.optional(1, "requestId", b.request_id);
    r.optional(2, "symbol", b.symbol);
    r.optional(3, "requestedQuantity", b.requested_quantity);
    r.optional(4, "quantity", b.quantity);
    r.optional(5, "destination", b.destination);
    r.optional(6, "status", b.status);
    r.optional(7, "availableQuantity", b.available_quantity);
    r.optional(8, "rate", b.rate);
    r.optional(9, "ratePerShare", b.rate_per_share);
    r.optional(10, "totalCost", b.total_cost);
    r.optional(11, "expiresAt", b.expires_at);
    r.optional(12, "expirationTime", b.expiration_time);
    r.optional(13, "createdTime", b.created_time);
    r.optional(14, "message", b.message);
    return wire::finish(r, std::move(b));
}

Result<UserSettingsBody> read_user_settings_body(const Json& value) {
    // settings must be present; read with required, even a JSON null is handed to decode.
    RecordReader r(value, 1, "UserSettingsBody");
    UserSettingsBody b;
    r.required(0, "settings", b.settings);
    return wire::finish(r, std::move(b));
}

Result<DefaultRoutesBody> read_default_routes_body(const Json& value) {
    RecordReader r(value, 1, "DefaultRoutesBody");
    DefaultRoutesBody b;
    r.required(0, "defaultRoutes", b.default_routes);
    return wire::finish(r, std::move(b));
}

namespace wire {

// Unlike the read_ functions, these decoders fill out in place and return a bool. They copy the
// text of r.error() into error, and the enclosing reader then appends its own " at `key`".
bool decode(const Json& j, LadderExchangeWire& out, std::string& error) {
    RecordReader r(j, 2, "LadderExchangeWire");
    r.required(0, "exchangeCode", out.exchange_code);
    r.defaulted(1, "size", out.size);
    // Both the copy and the return check ok() after all the fields, so a failure in any field, not
    // only the last, fails the decode.
    if (!r.ok()) error = r.error().text();
    return r.ok();
}

bool decode(const Json& j, LadderLevelWire& out, std::string& error) {
    RecordReader r(j, 3, "LadderLevelWire");
    // price and size must be present. marketMakerTOs keeps its default when absent and otherwise
    // must be an array of exchange records.
    r.required(0, "price", out.price);
    r.required(1, "size", out.size);
    r.defaulted(2, "marketMakerTOs", out.market_maker_tos);
    if (!r.ok()) error = r.error().text();
    return r.ok();
}

bool decode(const Json& j, LadderSymbolWire& out, std::string& error) {
    RecordReader r(j, 2, "LadderSymbolWire");
    r.required(0, "symbol", out.symbol);
    r.required(1, "modelFilter", out.model_filter);
    if (!r.ok()) error = r.error().text();
    return r.ok();
}

bool decode(const Json& j, TimeAndSaleEntryWire& out, std::string& error) {
    // The optional exchangeCode sits at index 1, between the required time and price. An array
    // form must therefore still hold a slot there, such as null, for price to be read from index
    // 2.
    RecordReader r(j, 5, "TimeAndSaleEntryWire");
    r.required(0, "time", out.time);
    r.optional(1, "exchangeCode", out.exchange_code);
    r.required(2, "price", out.price);
    r.required(3, "size", out.size);
    r.optional(4, "type", out.type);
    if (!r.ok()) error = r.error().text();
    return r.ok();
}

}  // namespace wire

Result<LadderBookWire> read_ladder_book_wire(const Json& value) {
    // orderBookSymbol decodes through the LadderSymbolWire overload above. bids and asks keep
    // their defaults when absent, and each element goes through the LadderLevelWire overload.
    RecordReader r(value, 3, "LadderBookWire");
    LadderBookWire b;
    r.required(0, "orderBookSymbol", b.order_book_symbol);
    r.defaulted(1, "bids", b.bids);
    r.defaulted(2, "asks", b.asks);
    return wire::finish(r, std::move(b));
}

Result<TimeAndSaleSymbolWire> read_time_and_sale_symbol_wire(const Json& value) {
    // Each list element decodes through the TimeAndSaleEntryWire overload, and one failing entry
    // fails the whole record.
    RecordReader r(value, 2, "TimeAndSaleSymbolWire");
    TimeAndSaleSymbolWire s;
    r.required(0, "symbol", s.symbol);
    r.defaulted(1, "list", s.list);
    return wire::finish(r, std::move(s));
}

}  // namespace corvax::dxtrade

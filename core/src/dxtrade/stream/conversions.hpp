#pragma once
/// Conversions from DXtrade wire records to the broker-neutral records. Stateless;
/// only the rejection extraction has an effect (a line on standard error).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/types.hpp"
#include "dxtrade/stream/wire.hpp"

namespace corvax::dxtrade {

/// JSON identifier as text: null → "", string → itself, number → decimal text, other → compact JSON.
std::string value_to_string(const Json& value);

/// The borrow status DXtrade gives in an instrument's additional fields (the first of
/// "EASY_TO_BORROW", "easyToBorrow", "easy_to_borrow"): true/1/Y easy, false/0/N hard,
/// anything else unrecognised; absent without such a field.
std::optional<BorrowStatus> borrow_status(const Instrument& instrument);

/// An instrument record with its borrow status classified.
Result<Instrument> read_dxtrade_instrument(const Json& value);

/// Fills absent order fields (account, instrument, side, tif, issue and transaction time) in place.
void complete_orders(std::vector<Order>& orders, std::string_view account_id);

/// QUOTE entries → quotes (`last` from "markPrice"); entries without a symbol are dropped.
std::vector<PriceQuote> convert_quotes(std::vector<QuoteWire>&& quotes);
/// TRADE entries → quotes with last, time and volume; entries without a symbol are dropped.
std::vector<PriceQuote> convert_trades(std::vector<TradeWire>&& trades);
/// SUMMARY entries → quotes carrying only the previous close; entries without one are dropped.
std::vector<PriceQuote> convert_summaries(std::vector<SummaryWire>&& summaries);

/// Status of a locate order "state" word (exact match; unknown words are `Pending`).
ShortLocateStatus locate_order_status(std::string_view state);
/// Status of a locate update "status" word (exact match; absent and unknown words are `Pending`).
ShortLocateStatus locate_update_status(const std::optional<std::string>& status);

/// One SHORT_LOCATE_ORDER entry → a locate request; `now_ms` stands in for a missing creation time.
ShortLocateRequest convert_locate_order(ShortLocateOrderWire&& wire, std::int64_t now_ms);
/// A locate update body → a locate request, or nothing when it names no request id.
std::optional<ShortLocateRequest> convert_locate_update(ShortLocateUpdateBody&& body, std::int64_t now_ms);

/// The rejected trade-log entries of a MESSAGE body; writes "[ws] ORDER REJECTED: ..." per rejection.
std::vector<OrderRejection> extract_rejections(const Json& body);

/// The current time as epoch milliseconds (UTC).
std::int64_t now_epoch_ms();

}  // namespace corvax::dxtrade

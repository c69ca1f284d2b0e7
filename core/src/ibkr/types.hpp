#pragma once
/// Conversions from TWS API records to the broker-neutral records. Pure functions:
/// no I/O, no shared state.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvax/types.hpp"
#include "tws/records.hpp"

namespace corvax::ibkr {

/// TWS order status → our status word: PENDING, WORKING, FILLED, CANCELLED, REJECTED,
/// or the TWS text in upper case for any other status (case-sensitive match).
std::string normalize_order_status(std::string_view tws_status);

/// TWS order type → MARKET, LIMIT, STOP, STOP_LIMIT; any other type unchanged.
std::string order_type_from_ibkr(std::string_view tws_type);
/// TWS action → BUY for BUY; SELL for SELL, SSHORT, SLONG (and anything else).
std::string side_from_ibkr(std::string_view action);
/// TWS time in force → GTC, IOC, GTD; DAY for DAY and every other value.
std::string tif_from_ibkr(std::string_view tif);

/// One open-order record, with the latest status record of the same order when known.
Order order_from_ibkr(const tws::OpenOrder& open, const tws::OrderStatus* status);

/// An account from its code; paper when the code starts with "DU".
Account account_from_ibkr(std::string_view code);

/// One position line of an account as a position record.
Position position_from_ibkr(const tws::PositionLine& line);

/// The summary tags we request, comma-joined in their fixed order.
extern const std::string_view kAccountSummaryTags;

/// Metrics from summary values keyed by tag; tags that did not arrive leave fields absent.
AccountMetrics metrics_from_summary(const std::map<std::string, double, std::less<>>& values);

/// Metrics from one P&L update over the latest summary (all absent when there is none):
/// openPl, dayClosedPl (0 when the update has no realized value) and dayNetPl come from the update.
AccountMetrics metrics_from_pnl(const std::optional<AccountMetrics>& summary, const tws::Pnl& update);

/// TWS security-type code → Stock, Option, ..., or Other("CODE") for unknown codes.
std::string security_type_name(std::string_view code);

/// One matching-symbols entry as a suggestion.
SymbolSuggest symbol_suggest_from_ibkr(const tws::SymbolSample& sample);

/// One contract-details record as an instrument; its borrow status is unknown (TWS does
/// not say it in contract details).
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

/// The whole text as a decimal number; empty text, other notations, NaN and TWS's unset markers
/// (the int and long extremes, the max double, the infinities) are absent.
std::optional<double> parse_decimal(std::string_view text);

/// Parses a signed 32-bit decimal integer: optional + or -, then digits only, no overflow.
std::optional<std::int32_t> parse_order_id(std::string_view text);

}  // namespace corvax::ibkr

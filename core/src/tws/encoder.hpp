#pragma once
/// Encoding of the requests this client sends. Each function returns a payload
/// (wrap it with `frame`), or an error when a text holds a character TWS refuses
/// (anything outside printable ASCII, TAB, CR and LF; a NUL would split a field).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tws/framing.hpp"
#include "tws/records.hpp"

namespace corvax::tws {

using Encoded = std::expected<std::string, CodecError>;

/// startApi: `71|2|clientId||`.
Encoded encode_start_api(std::int32_t client_id);
/// reqManagedAccts: `17|1|`.
Encoded encode_req_managed_accounts();
/// reqIds: `8|1|1|`.
Encoded encode_req_ids();
/// reqAccountSummary: `62|1|reqId|group|tags|`.
Encoded encode_req_account_summary(std::int32_t req_id, std::string_view group, std::string_view tags);
/// cancelAccountSummary: `63|1|reqId|`.
Encoded encode_cancel_account_summary(std::int32_t req_id);
/// reqPositions: `61|1|`.
Encoded encode_req_positions();
/// cancelPositions: `64|1|`.
Encoded encode_cancel_positions();
/// reqAllOpenOrders: `16|1|`.
Encoded encode_req_all_open_orders();
/// placeOrder for a plain MKT/LMT order at the negotiated version (114 fields at 177/178, 115 at 176).
Encoded encode_place_order(std::int32_t order_id, const Contract& contract, const OrderRequest& order,
                           int server_version);
/// cancelOrder: `4|1|orderId||`.
Encoded encode_cancel_order(std::int32_t order_id);
/// reqMatchingSymbols: `81|reqId|pattern|`.
Encoded encode_req_matching_symbols(std::int32_t req_id, std::string_view pattern);
/// reqContractDetails (19 fields at 176..178).
Encoded encode_req_contract_details(std::int32_t req_id, const Contract& contract);
/// reqPnL: `92|reqId|account|modelCode|`.
Encoded encode_req_pnl(std::int32_t req_id, std::string_view account, std::string_view model_code);
/// cancelPnL: `93|reqId|`.
Encoded encode_cancel_pnl(std::int32_t req_id);
/// reqCompletedOrders: `99|apiOnly|`.
Encoded encode_req_completed_orders(bool api_only);
/// reqExecutions: `7|3|reqId|clientId|account|time|symbol|secType|exchange|side|`.
Encoded encode_req_executions(std::int32_t req_id, const ExecutionFilter& filter);

/// reqMarketDataType: `59|1|type|` (1 live, 2 frozen, 3 delayed, 4 delayed frozen).
Encoded encode_req_market_data_type(std::int32_t type);
/// reqMktData for a streamed non-combo contract with the default ticks (20 fields).
Encoded encode_req_mkt_data(std::int32_t req_id, const Contract& contract);
/// cancelMktData: `2|2|reqId|`.
Encoded encode_cancel_mkt_data(std::int32_t req_id);
/// reqMktDepth: `10|5|reqId|contract...|rows|smart||` (18 fields).
Encoded encode_req_mkt_depth(std::int32_t req_id, const Contract& contract, std::int32_t rows, bool smart);
/// cancelMktDepth: `11|1|reqId|smart|`.
Encoded encode_cancel_mkt_depth(std::int32_t req_id, bool smart);
/// reqTickByTickData for live ticks only: `97|reqId|contract...|kind|0|0|` (17 fields).
Encoded encode_req_tick_by_tick(std::int32_t req_id, const Contract& contract, std::string_view kind);
/// cancelTickByTickData: `98|reqId|`.
Encoded encode_cancel_tick_by_tick(std::int32_t req_id);

}  // namespace corvax::tws

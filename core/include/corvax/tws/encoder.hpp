#pragma once
/// Encoding of the requests this client sends. Each function returns a payload
/// (wrap it with `frame`), or an error when a text holds a character TWS refuses
/// (anything outside printable ASCII, TAB, CR and LF; a NUL would split a field).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvax/tws/framing.hpp"
#include "corvax/tws/records.hpp"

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

}  // namespace corvax::tws

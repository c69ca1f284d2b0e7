#pragma once
/// Constants of the TWS API socket protocol as this client speaks it.

#include <cstddef>
#include <cstdint>

namespace corvax::tws {

/// Lowest negotiated server version this client accepts (and advertises).
inline constexpr int kMinServerVersion = 176;
/// Highest server version this client advertises; keeps TWS on the text protocol.
inline constexpr int kMaxServerVersion = 178;

/// Server version from which placeOrder and openOrder no longer carry faProfile.
inline constexpr int kFaProfileDesupport = 177;
/// Server version from which execDetails carries pendingPriceRevision.
inline constexpr int kPendingPriceRevision = 178;

/// Largest payload length accepted in a frame (16 MiB - 1); a longer prefix is a protocol error.
inline constexpr std::size_t kMaxFrameLength = 0xFFFFFF;

/// Most fields one incoming message may hold (the largest we read has a few hundred); a
/// message with more is refused before its fields are split.
inline constexpr std::size_t kMaxMessageFields = 2000;

/// Outgoing message ids (client to TWS).
namespace out {
inline constexpr int kReqMktData = 1;
inline constexpr int kCancelMktData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kReqExecutions = 7;
inline constexpr int kReqIds = 8;
inline constexpr int kReqContractData = 9;
inline constexpr int kReqMktDepth = 10;
inline constexpr int kCancelMktDepth = 11;
inline constexpr int kReqAllOpenOrders = 16;
inline constexpr int kReqManagedAccts = 17;
inline constexpr int kReqMarketDataType = 59;
inline constexpr int kReqPositions = 61;
inline constexpr int kReqAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kReqMatchingSymbols = 81;
inline constexpr int kReqPnl = 92;
inline constexpr int kCancelPnl = 93;
inline constexpr int kReqTickByTickData = 97;
inline constexpr int kCancelTickByTickData = 98;
inline constexpr int kReqCompletedOrders = 99;
}  // namespace out

/// Incoming message ids (TWS to client).
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrMsg = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kMarketDepth = 12;
inline constexpr int kMarketDepthL2 = 13;
inline constexpr int kManagedAccts = 15;
inline constexpr int kTickGeneric = 45;
inline constexpr int kTickString = 46;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kMarketDataType = 58;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPositionData = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
inline constexpr int kTickByTick = 99;
inline constexpr int kCompletedOrder = 101;
inline constexpr int kCompletedOrdersEnd = 102;
}  // namespace in

/// Whether an error-message code is informational (a notice that never fails a request).
constexpr bool is_notice_code(int code) {
    return (code >= 2100 && code <= 2199) || code == 1100 || code == 1101 || code == 1102 || code == 1300 ||
           code == 399 || code == 404 || code == 10311 || code == 354 || code == 10089 || code == 10167;
}

}  // namespace corvax::tws

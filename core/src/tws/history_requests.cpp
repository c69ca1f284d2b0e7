// The two order-history requests: completed orders and executions (server versions 176..178).
#include "field_writer.hpp"
#include "tws/encoder.hpp"
#include "tws/protocol.hpp"

namespace corvax::tws {

// Writes the message id, then the api_only flag; no version field or request id follows.
Encoded encode_req_completed_orders(bool api_only) {
    return std::move(FieldWriter{}.integer(out::kReqCompletedOrders).boolean(api_only)).finish();
}

// Writes the fields in order: message id, version 3, request id, the filter's client id, then its
// six texts.
Encoded encode_req_executions(std::int32_t req_id, const ExecutionFilter& filter) {
    return std::move(FieldWriter{}
                         .integer(out::kReqExecutions)
                         .integer(3)
                         .integer(req_id)
                         .integer(filter.client_id)
                         .text(filter.account)
                         .text(filter.time)
                         .text(filter.symbol)
                         .text(filter.sec_type)
                         .text(filter.exchange)
                         .text(filter.side))
        .finish();
}

}  // namespace corvax::tws

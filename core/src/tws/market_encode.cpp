// Market-data request layouts at server versions 176..178.
#include "field_writer.hpp"
#include "tws/encoder.hpp"

namespace corvax::tws {

// Writes the message id, version 1, then the requested data kind (see MarketDataType).
Encoded encode_req_market_data_type(std::int32_t type) {
    return std::move(FieldWriter{}.integer(out::kReqMarketDataType).integer(1).integer(type)).finish();
}

Encoded encode_req_mkt_data(std::int32_t req_id, const Contract& contract) {
    FieldWriter w;
    // Version 11 layout: id, version and request id, then the contract written by write_contract,
    // then the five trailing fields below.
    w.integer(out::kReqMktData).integer(11).integer(req_id);
    write_contract(w, contract);
    w.boolean(false)     // deltaNeutralContract present
        .empty()         // genericTickList: the default ticks
        .boolean(false)  // snapshot
        .boolean(false)  // regulatorySnapshot
        .empty();        // mktDataOptions
    return std::move(w).finish();
}

Encoded encode_cancel_mkt_data(std::int32_t req_id) {
    return std::move(FieldWriter{}.integer(out::kCancelMktData).integer(2).integer(req_id)).finish();
}

Encoded encode_req_mkt_depth(std::int32_t req_id, const Contract& contract, std::int32_t rows, bool smart) {
    FieldWriter w;
    // Version 5 layout: the row count and the smart-depth flag follow the contract.
    w.integer(out::kReqMktDepth).integer(5).integer(req_id);
    write_contract(w, contract);
    w.integer(rows).boolean(smart).empty();  // numRows, isSmartDepth, mktDepthOptions
    return std::move(w).finish();
}

Encoded encode_cancel_mkt_depth(std::int32_t req_id, bool smart) {
    // Version 1, then the request id and the smart-depth flag.
    return std::move(FieldWriter{}.integer(out::kCancelMktDepth).integer(1).integer(req_id).boolean(smart))
        .finish();
}

Encoded encode_req_tick_by_tick(std::int32_t req_id, const Contract& contract, std::string_view kind) {
    FieldWriter w;
    // Unlike the other requests here, tick-by-tick has no version field after its id.
    w.integer(out::kReqTickByTickData).integer(req_id);
    write_contract(w, contract);
    w.text(kind).integer(0).boolean(false);  // numberOfTicks: live only; ignoreSize
    return std::move(w).finish();
}

Encoded encode_cancel_tick_by_tick(std::int32_t req_id) {
    return std::move(FieldWriter{}.integer(out::kCancelTickByTickData).integer(req_id)).finish();
}

}  // namespace corvax::tws

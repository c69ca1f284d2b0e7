// Short-locate conversions: the order-state and update-status tables and the two
// record conversions.
#include <string>
#include <utility>

#include "dxtrade/stream/conversions.hpp"

namespace corvax::dxtrade {

// The match is exact and case-sensitive. Unknown words map to Pending, the same as PRICE_INQUIRED.
// Two states map to Accepted, and no state maps to Declined, which only locate_update_status can
// produce.
ShortLocateStatus locate_order_status(std::string_view state) {
    if (state == "PRICE_INQUIRED") return ShortLocateStatus::Pending;
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    return ShortLocateStatus::Pending;
}

// An absent status and every unrecognised word both count as Pending.
ShortLocateStatus locate_update_status(const std::optional<std::string>& status) {
    if (!status) return ShortLocateStatus::Pending;
    const std::string_view s = *status;
    if (s == "QUOTED" || s == "OFFER" || s == "AVAILABLE") return ShortLocateStatus::Quoted;
    if (s == "ACCEPTED" || s == "FILLED" || s == "CONFIRMED") return ShortLocateStatus::Accepted;
    if (s == "DECLINED" || s == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
    if (s == "EXPIRED" || s == "TIMEOUT") return ShortLocateStatus::Expired;
    if (s == "FAILED" || s == "REJECTED" || s == "ERROR") return ShortLocateStatus::Failed;
    // "PENDING", "SUBMITTED", "PROCESSING" and every unknown word.
    return ShortLocateStatus::Pending;
}

// The id is order_id as decimal text. A created_time of zero or below is replaced by now_ms. A
// quote is attached only when offer_quantity is positive, and an expires_in of zero or below
// leaves expires_at empty instead of being converted.
ShortLocateRequest convert_locate_order(ShortLocateOrderWire&& wire, std::int64_t now_ms) {
    ShortLocateRequest request;
    request.id = std::to_string(wire.order_id);
    request.symbol = std::move(wire.symbol);
    request.destination = std::move(wire.provider);
    request.quantity = wire.requested_quantity;
    request.created_at = epoch_ms_to_iso(wire.created_time > 0 ? wire.created_time : now_ms);
    request.status = locate_order_status(wire.state);
    if (wire.offer_quantity > 0) {
        request.quote = ShortLocateQuote{
            .expires_at = wire.expires_in > 0 ? epoch_ms_to_iso(wire.expires_in) : std::string(),
            .available_quantity = wire.offer_quantity,
            .rate_per_share = wire.offer_price,
            .total_cost = wire.total_price,
        };
    }
    return request;
}

std::optional<ShortLocateRequest> convert_locate_update(ShortLocateUpdateBody&& body, std::int64_t now_ms) {
    // Without either identifier the update cannot be matched to a request, so it is dropped.
    if (!body.id && !body.request_id) return std::nullopt;
    ShortLocateRequest request;
    // id wins over request_id when both are present.
    request.id = body.id ? std::move(*body.id) : std::move(*body.request_id);
    request.symbol = std::move(body.symbol).value_or(std::string());
    request.destination = std::move(body.destination).value_or(std::string());
    // requested_quantity is preferred, then quantity, then 0.
    request.quantity = body.requested_quantity ? *body.requested_quantity : body.quantity.value_or(0);
    request.status = locate_update_status(body.status);
    // A quote is built when any one of the three offer fields is present; fields it lacks are
    // derived below.
    if (body.available_quantity || body.rate || body.rate_per_share) {
        ShortLocateQuote quote;
        quote.rate_per_share = body.rate_per_share ? *body.rate_per_share : body.rate.value_or(0.0);
        quote.available_quantity = body.available_quantity.value_or(request.quantity);
        // Without total_cost the product is used, e.g. an available quantity of 100 at a rate of
        // 0.05 gives 5.0.
        quote.total_cost = body.total_cost
                               ? *body.total_cost
                               : static_cast<double>(quote.available_quantity) * quote.rate_per_share;
        // A ready-made expires_at text is preferred over converting expiration_time; with neither,
        // the quote keeps its default.
        if (body.expires_at) {
            quote.expires_at = std::move(*body.expires_at);
        } else if (body.expiration_time) {
            quote.expires_at = epoch_ms_to_iso(*body.expiration_time);
        }
        request.quote = std::move(quote);
    }
    // Only an absent created_time falls back to now_ms; a present 0 is converted as given, unlike
    // convert_locate_order.
    request.created_at = epoch_ms_to_iso(body.created_time ? *body.created_time : now_ms);
    return request;
}

}  // namespace corvax::dxtrade

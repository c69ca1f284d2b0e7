// `WsEnvelope::into_message`: the dispatch from message type to typed message.
#include <string>
#include <string_view>
#include <utility>

#include "dxtrade/stream/conversions.hpp"
#include "dxtrade/stream/messages.hpp"
#include "record_reader.hpp"

namespace corvax::dxtrade {

namespace {

// The four short-locate update types share one body reader and one conversion, so one exact,
// case-sensitive match on any of them picks that path; SHORT_LOCATE_ORDER and
// SHORT_LOCATE_DESTINATIONS are not in this set and are tested earlier with their own readers.
bool is_locate_update(std::string_view type) {
    return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" || type == "SHORT_LOCATE_STATUS" ||
           type == "SHORT_LOCATE_REQUEST";
}

// The typed message for a known type, or nothing when the body does not read (a body
// that must be a list fails as a whole on its first unreadable entry).
// Reading never changes the envelope's body, so the caller can hand it on unchanged.
std::optional<DxTradeMessage::Payload> read_payload(std::string_view type, const Json& account_id_value,
                                                    const Json& body) {
    using namespace message;
    // Ordered by how often each type arrives on a live stream.
    if (type == "QUOTE") {
        // The whole body must read as a record list before conversion, so one bad entry turns the
        // entire QUOTE message into Unhandled rather than a shorter list of quotes.
        auto list = read_record_list(body, read_quote_wire);
        if (!list) return std::nullopt;
        return Quotes{convert_quotes(std::move(*list))};
    }
    if (type == "TRADE") {
        auto list = read_record_list(body, read_trade_wire);
        if (!list) return std::nullopt;
        return Trades{convert_trades(std::move(*list))};
    }
    if (type == "SUMMARY") {
        auto list = read_record_list(body, read_summary_wire);
        if (!list) return std::nullopt;
        return Summaries{convert_summaries(std::move(*list))};
    }
    if (type == "ACCOUNT_METRICS") {
        auto metrics = read_account_metrics_body(body);
        // A body that reads but has no "allMetrics" also gives nothing, so the message falls
        // through to Unhandled instead of carrying empty metrics.
        if (!metrics || !metrics->all_metrics) return std::nullopt;
        return message::AccountMetrics{std::move(*metrics->all_metrics), value_to_string(account_id_value)};
    }
    if (type == "ORDERS") {
        auto list = read_record_list(body, read_order);
        if (!list) return std::nullopt;
        // The account id is turned into a string once and passed to complete_orders before it is
        // moved into the message; moving it first would hand complete_orders an emptied string.
        std::string account_id = value_to_string(account_id_value);
        complete_orders(*list, account_id);
        return Orders{std::move(account_id), std::move(*list)};
    }
    if (type == "POSITIONS") {
        auto list = read_record_list(body, read_position);
        if (!list) return std::nullopt;
        return Positions{value_to_string(account_id_value), std::move(*list)};
    }
    if (type == "ACCOUNTS") {
        auto accounts = read_accounts_body(body);
        if (!accounts) return std::nullopt;
        return Accounts{std::move(accounts->available_accounts), std::move(accounts->current_account)};
    }
    // ACCOUNT_SWITCHED never fails: a non-object body, a missing "accountId" or a non-string one
    // (a number included, unlike the value_to_string path elsewhere) all give an empty id.
    if (type == "ACCOUNT_SWITCHED") {
        std::string id;
        if (body.is_object()) {
            const auto it = body.find("accountId");
            if (it != body.end() && it->is_string()) id = it->get_ref<const std::string&>();
        }
        return AccountSwitched{std::move(id)};
    }
    if (type == "SHORT_LOCATE_DESTINATIONS") {
        auto destinations = read_short_locate_destinations_body(body);
        if (!destinations) return std::nullopt;
        return ShortLocateDestinations{std::move(destinations->destination_codes)};
    }
    if (type == "SHORT_LOCATE_ORDER") {
        auto list = read_record_list(body, read_short_locate_order_wire);
        if (!list) return std::nullopt;
        // The clock is read once per message, so every request converted from this one list gets
        // the same time; an empty list gives an empty ShortLocateOrders, not Unhandled.
        const std::int64_t now = now_epoch_ms();
        std::vector<ShortLocateRequest> requests;
        requests.reserve(list->size());
        for (ShortLocateOrderWire& wire : *list)
            requests.push_back(convert_locate_order(std::move(wire), now));
        return ShortLocateOrders{std::move(requests)};
    }
    if (is_locate_update(type)) {
        auto update = read_short_locate_update_body(body);
        if (!update) return std::nullopt;
        // Conversion can still refuse a body that read correctly; that refusal, like a read
        // failure, makes the message Unhandled.
        auto request = convert_locate_update(std::move(*update), now_epoch_ms());
        if (!request) return std::nullopt;
        return ShortLocate{std::move(*request)};
    }
    if (type == "INSTRUMENTS") {
        auto list = read_record_list(body, read_dxtrade_instrument);
        if (!list) return std::nullopt;
        return Instruments{std::move(*list)};
    }
    if (type == "CMEG_DEFAULT_BROKERAGE_ROUTING") {
        auto routes = read_default_routes_body(body);
        if (!routes) return std::nullopt;
        return DefaultRoutes{std::move(routes->default_routes)};
    }
    if (type == "USER_SETTINGS") {
        auto settings = read_user_settings_body(body);
        if (!settings) return std::nullopt;
        return UserSettings{std::move(settings->settings)};
    }
    if (type == "LADDER") {
        auto list = read_record_list(body, read_ladder_book_wire);
        if (!list) return std::nullopt;
        return Ladder{std::move(*list)};
    }
    if (type == "TIME_AND_SALE") {
        auto list = read_record_list(body, read_time_and_sale_symbol_wire);
        if (!list) return std::nullopt;
        return TimeAndSales{std::move(*list)};
    }
    if (type == "MESSAGE") {
        auto rejections = extract_rejections(body);
        // A MESSAGE body with no rejected entries is not an error, but it becomes Unhandled rather
        // than an empty OrderRejections.
        if (rejections.empty()) return std::nullopt;
        return OrderRejections{std::move(rejections)};
    }
    // Any other type, including one that differs only in letter case, ends here and becomes
    // Unhandled.
    return std::nullopt;
}

}  // namespace

// Only rvalues can call this. read_payload reads type and body through const references, so both
// are still intact for the fallback. For example, type "FOO" with any body gives Unhandled{"FOO",
// body}. Only that fallback moves them out.
DxTradeMessage WsEnvelope::into_message() && {
    if (auto payload = read_payload(type, account_id, body)) return DxTradeMessage{std::move(*payload)};
    return DxTradeMessage{message::Unhandled{std::move(type), std::move(body)}};
}

}  // namespace corvax::dxtrade

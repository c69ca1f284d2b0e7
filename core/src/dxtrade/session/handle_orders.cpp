// The DXtrade handle's order entry: a single-leg order (buying-power pre-check, then the
// order itself) and the position close. What becomes of the order arrives on the stream.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "dxtrade/session/handle.hpp"
#include "dxtrade/session/order_entry.hpp"
#include "dxtrade/session/url.hpp"

namespace corvax::dxtrade {

namespace {

Result<std::string> answer_body(HttpResult answer) {
    if (!answer) return fail(answer.error().to_error());
    return std::move(answer->body);
}

/// The pre-check's buying-power summary, or the raw answer when it carries none.
std::string pre_check_line(const std::string& body) {
    const auto parsed = parse_peer_json(body);
    if (parsed && parsed->is_object()) {
        const auto bp = parsed->find("resultingBP");
        if (bp != parsed->end() && bp->is_number()) {
            const auto effect = parsed->find("estimatedBPEffect");
            const double estimated =
                effect != parsed->end() && effect->is_number() ? effect->get<double>() : 0.0;
            bool pdt = false;
            if (const auto metrics = parsed->find("metrics");
                metrics != parsed->end() && metrics->is_object()) {
                const auto flag = metrics->find("potentialDayTrader");
                pdt = flag != metrics->end() && flag->is_boolean() && flag->get<bool>();
            }
            return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}\n",
                               bp->get<double>(), estimated, pdt);
        }
    }
    return fmt::format("[order] pre-check response: {}\n", peer_text(body));
}

}  // namespace

Result<std::string> DxTradeHandle::place_order(
    std::string_view symbol, std::string_view side, double quantity, std::string_view order_type,
    std::optional<double> limit_price, std::optional<double> stop_price, std::string_view time_in_force,
    std::optional<std::string> position_effect, std::optional<std::string> instrument_id) {
    const std::string account = account_id->get().value_or("");
    auto uuid = random_uuid();
    if (!uuid) return fail(uuid.error());
    const OrderTicket ticket{symbol,
                             side,
                             quantity,
                             order_type,
                             limit_price,
                             stop_price,
                             time_in_force,
                             std::move(position_effect),
                             std::move(instrument_id)};
    // Nothing is sent unless the whole payload is sound.
    auto payload = order_payload(ticket, account, default_stock_route, request_id(*uuid, tracking_id));
    if (!payload) return fail(payload.error());
    write_stderr(fmt::format("[order] payload: {}\n", *payload));

    // One header list for both requests, so the pre-check and the order carry the same cookies.
    const HeaderList headers = auth_headers();
    const std::string pre_check_url = api_url(base_url, "/api/prospectiveMetrics/orders/single");
    write_stderr(fmt::format("[order] POST {} (pre-check)\n", pre_check_url));
    // The pre-check only informs: the order goes out whatever it says.
    if (auto pre = agent->send(HttpMethod::Post, pre_check_url, headers, *payload)) {
        write_stderr(pre_check_line(pre->body));
    } else {
        write_stderr(fmt::format("[order] pre-check failed (continuing): {}\n", pre.error().description));
    }

    const std::string order_url = api_url(base_url, "/api/orders/single");
    write_stderr(fmt::format("[order] POST {} (order)\n", order_url));
    return answer_body(agent->send(HttpMethod::Post, order_url, headers, *payload));
}

Result<std::string> DxTradeHandle::close_position(std::string_view position_code, std::string_view symbol) {
    const std::optional<std::string> account = account_id->get();
    auto number = random_uuid();
    if (!number) return fail(number.error());
    auto suffix = random_uuid();
    if (!suffix) return fail(suffix.error());
    auto body = close_position_body(account, position_code, symbol, request_id(*number, uuid_text(*suffix)));
    if (!body) return fail(body.error());
    return answer_body(
        agent->send(HttpMethod::Post, api_url(base_url, "/api/positions/close"), auth_headers(), *body));
}

}  // namespace corvax::dxtrade

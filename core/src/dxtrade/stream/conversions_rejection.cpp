// The rejection extraction from MESSAGE bodies (trade-log entries of rejected orders).
#include <fmt/format.h>

#include <string>

#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"
#include "dxtrade/stream/conversions.hpp"

namespace corvax::dxtrade {

namespace {

// A member's string value; a missing member, a non-object holder or a non-string
// value all read as the empty text.
std::string_view string_member(const Json& holder, std::string_view key) {
    // The returned view points into holder, so it is valid only while the body lives;
    // extract_rejections copies the views into strings before returning.
    if (!holder.is_object()) return {};
    const auto it = holder.find(key);
    if (it == holder.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

const Json* member(const Json& holder, std::string_view key) {
    if (!holder.is_object()) return nullptr;
    const auto it = holder.find(key);
    return it == holder.end() ? nullptr : &*it;
}

}  // namespace

// An entry counts only when it is a TRADE_LOG message whose parameters have orderStatus "REJECTED"
// and a non-empty rejectReason; everything else, including a non-array body, is skipped silently.
std::vector<OrderRejection> extract_rejections(const Json& body) {
    std::vector<OrderRejection> out;
    if (!body.is_array()) return out;
    for (const Json& entry : body.get_ref<const Json::array_t&>()) {
        if (string_member(entry, "messageCategory") != "TRADE_LOG") continue;
        const Json* parameters = member(entry, "parameters");
        if (parameters == nullptr) continue;
        if (string_member(*parameters, "orderStatus") != "REJECTED") continue;
        const std::string_view reason = string_member(*parameters, "rejectReason");
        if (reason.empty()) continue;
        const std::string_view symbol = string_member(*parameters, "symbol");
        std::string_view code = string_member(*parameters, "orderKey");
        // The code falls back to orderCode only when orderKey is missing or not a string; an
        // empty-string orderKey is kept as the code. With neither present, the code is empty.
        if (const Json* key = member(*parameters, "orderKey"); key == nullptr || !key->is_string()) {
            code = string_member(*parameters, "orderCode");
        }
        write_stderr(
            fmt::format("[ws] ORDER REJECTED: symbol={} reason={}\n", peer_text(symbol), peer_text(reason)));
        out.push_back(OrderRejection{std::string(code), std::string(symbol), std::string(reason)});
    }
    return out;
}

}  // namespace corvax::dxtrade

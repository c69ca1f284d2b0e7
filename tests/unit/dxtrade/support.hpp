#pragma once
// Small helpers shared by the dxtrade decoding tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "dxtrade/stream/messages.hpp"

namespace corvax::dxtrade::testing {

/// Decodes one envelope text into its typed message; fails the test when undecodable.
inline DxTradeMessage decode(std::string_view envelope_text) {
    auto envelope = WsEnvelope::parse(envelope_text);
    EXPECT_TRUE(envelope.has_value()) << envelope_text;
    if (!envelope) return DxTradeMessage{message::Unhandled{"<undecodable>", nullptr}};
    return std::move(*envelope).into_message();
}

/// Decodes {"type": type, "accountId": account, "body": body}.
inline DxTradeMessage decode(std::string_view type, std::string_view body,
                             std::string_view account = "null") {
    std::string text = R"({"type":")";
    text.append(type)
        .append(R"(","accountId":)")
        .append(account)
        .append(R"(,"body":)")
        .append(body)
        .append("}");
    return decode(text);
}

/// The payload of `message` as `T`; fails the test (and returns an empty T) when it is another variant.
template <class T>
T payload_as(DxTradeMessage&& message) {
    if (auto* p = std::get_if<T>(&message.payload)) return std::move(*p);
    ADD_FAILURE() << "payload is variant #" << message.payload.index();
    return T{};
}

}  // namespace corvax::dxtrade::testing

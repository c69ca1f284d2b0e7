/*
 * Builds the Error values that carry extra data and renders an Error as a one-line message.
 * live_account_guard and unsupported store their extra field beside the text. http_status formats
 * the status, the URL and the body passed through peer_text. display picks a prefix or a template
 * by kind.
 */
#include "corvax/error.hpp"

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax {

Error Error::live_account_guard(std::string account_id, std::optional<bool> paper_money) {
    Error e(Kind::LiveAccountGuard, std::move(account_id));
    e.paper_money_ = paper_money;
    return e;
}

Error Error::unsupported(std::string_view broker, std::string_view operation) {
    Error e(Kind::Unsupported, std::string(operation));
    e.broker_ = broker;
    return e;
}

Error Error::http_status(long status, std::string_view url, std::string_view body) {
    return http(fmt::format("HTTP {} from {}: {}", status, url, peer_text(body)));
}

std::string Error::display() const {
    switch (kind_) {
        case Kind::Config:
            return "config error: " + text_;
        case Kind::Login:
            return "login failed: " + text_;
        case Kind::Http:
            return "HTTP error: " + text_;
        case Kind::WebSocket:
            return "WebSocket error: " + text_;
        case Kind::Json:
            return "JSON error: " + text_;
        case Kind::Io:
            return "IO error: " + text_;
        case Kind::LiveAccountGuard: {
            // The paperMoney flag prints after the optional's state: None when empty, otherwise
            // Some(true) or Some(false).
            const char* flag = !paper_money_ ? "None" : *paper_money_ ? "Some(true)" : "Some(false)";
            return fmt::format(
                "live account guard: account {} is not a paper account (paperMoney={}). "
                "Set allow_live = true to trade on live accounts.",
                text_, flag);
        }
        case Kind::Unsupported:
            return fmt::format("not supported by the {} back end: {}", broker_, text_);
    }
    // Reached only for a kind outside the listed cases, and gives the bare text.
    return text_;
}

}  // namespace corvax

#pragma once
/// The core library's single error type and its result alias.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace corvax {

/// One failure of a core operation: a kind plus the text (or account data) it carries.
/// `display()` gives the fixed user-facing text of each kind.
class Error {
  public:
    /// The kinds, in their fixed order.
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard, Unsupported };

    static Error config(std::string text) { return Error(Kind::Config, std::move(text)); }
    static Error login(std::string text) { return Error(Kind::Login, std::move(text)); }
    static Error http(std::string text) { return Error(Kind::Http, std::move(text)); }
    static Error websocket(std::string text) { return Error(Kind::WebSocket, std::move(text)); }
    static Error json(std::string text) { return Error(Kind::Json, std::move(text)); }
    static Error io(std::string text) { return Error(Kind::Io, std::move(text)); }
    /// An I/O error from the operating system, carrying its message.
    static Error io(const std::error_code& ec) { return Error(Kind::Io, ec.message()); }
    /// A refused live (non-paper) account; `paper_money` is the broker's flag as it was known.
    static Error live_account_guard(std::string account_id, std::optional<bool> paper_money);
    /// An operation the `broker` back end does not offer, e.g. `operation` "short locates":
    /// "not supported by the {broker} back end: {operation}".
    static Error unsupported(std::string_view broker, std::string_view operation);
    /// An HTTP answer with a failing status: "HTTP {status} from {url}: {body}", the body
    /// quoted with `peer_text` (controls escaped, cut to a bounded length).
    static Error http_status(long status, std::string_view url, std::string_view body);

    Kind kind() const { return kind_; }
    /// The payload text (for LiveAccountGuard: the account id; for Unsupported: the operation).
    const std::string& text() const { return text_; }
    std::optional<bool> paper_money() const { return paper_money_; }
    /// The back end that refused an `Unsupported` operation; empty for other kinds.
    const std::string& broker() const { return broker_; }

    /// The display text, e.g. "config error: Cannot determine home directory".
    std::string display() const;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<bool> paper_money_;
    std::string broker_;
};

/// Either a value or the `Error` that prevented it.
template <class T>
using Result = std::expected<T, Error>;

/// Shorthand for returning a failure: `return fail(Error::http("..."));`.
inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(std::move(e));
}

}  // namespace corvax

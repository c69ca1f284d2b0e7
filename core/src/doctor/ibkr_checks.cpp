/*
 * Checks that an ibkr broker can reach TWS or IB Gateway and use its API, recording each step in
 * the "ibkr" area and stopping at the first failing stage. The gateway address must parse and
 * accept a TCP connection, and then the API connect must succeed. Last, the managed accounts are
 * listed along with the account a run would use. Address and client id fall back to the defaults
 * below when the configuration leaves them unset. A failed API connect is sorted from its error
 * text into a handshake failure or a client-id failure.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "corvax/doctor.hpp"
#include "corvax/peer_text.hpp"
#include "doctor/checks.hpp"
#include "doctor/net_probe.hpp"
#include "ibkr/types.hpp"
#include "tws/connection.hpp"
#include "tws/socket.hpp"

namespace corvax::doctor {
namespace {

// These are used when gateway_address or client_id is absent from [broker].
constexpr std::string_view kDefaultAddress = "127.0.0.1:4002";
constexpr std::int32_t kDefaultClientId = 2001;

constexpr std::string_view kStartGatewayHint =
    "Start TWS or IB Gateway, log in, and enable API connections (Configure > API > Settings > Enable "
    "ActiveX "
    "and Socket Clients); check gateway_address in [broker] (usual ports: TWS 7497 paper / 7496 live, IB "
    "Gateway 4002 paper / 4001 live).";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

/// Sorts out a failed API connect: which step failed and what to do about it.
void report_connect_failure(Recorder& r, const std::string& text, std::int32_t client_id) {
    const std::string shown = peer_text(text);
    if (contains(text, "TWS rejected the connection")) {
        r.ok("API handshake", "answered");
        r.fail("client id", shown,
               fmt::format("Another API client is connected with client id {}: close it, or set a different "
                           "client_id in [broker].",
                           client_id));
    } else if (text.starts_with("connect failed:")) {
        r.ok("API handshake", "answered");
        r.fail(
            "client id", fmt::format("the gateway closed the connection after the API start: {}", shown),
            fmt::format("Client id {} may be in use by another program, or this client is not allowed; set a "
                        "different client_id in [broker] and check the API settings (trusted IPs).",
                        client_id));
    } else if (contains(text, "did not complete the connection")) {
        r.ok("API handshake", "answered");
        r.fail("client id", shown,
               "TWS accepted the handshake but not the session; check its API settings and log.");
    } else if (contains(text, "timed out")) {
        r.fail("API handshake", shown,
               "TWS accepted the connection but did not answer: it may be waiting for you to accept the "
               "incoming "
               "connection in a dialog, or the port belongs to another program.");
    } else if (contains(text, "fill whole buffer") || contains(text, "connection reset")) {
        r.fail("API handshake", shown,
               "TWS/Gateway closed the connection before answering: enable API connections, add this machine "
               "to the trusted IPs, and make sure the gateway is logged in.");
    } else if (contains(text, "unsupported server version")) {
        r.fail("API handshake", shown, "Update TWS or IB Gateway to a current version.");
    } else {
        r.fail("API handshake", shown, std::string(kStartGatewayHint));
    }
}

void check_accounts(Recorder& r, tws::Connection& connection, const Config& config) {
    auto codes = connection.managed_accounts();
    if (!codes) {
        r.fail("managed accounts", peer_text(codes.error().text()), "Check that TWS/Gateway is logged in.");
        return;
    }
    if (codes->empty()) {
        r.fail("managed accounts", "No managed accounts returned by TWS",
               "Check that TWS/Gateway is logged in.");
        return;
    }
    std::vector<std::string> listed;
    for (const auto& code : *codes) {
        // paper_money is optional, and only an explicit true counts as paper; anything else shows
        // as live.
        const bool paper = ibkr::account_from_ibkr(code).paper_money == std::optional<bool>(true);
        listed.push_back(fmt::format("{} ({})", peer_text(code), paper ? "paper" : "live"));
    }
    r.ok("managed accounts", fmt::format("{}", fmt::join(listed, ", ")));

    // The account used is the configured id when it is listed, otherwise the first code. For
    // example, with codes DU1 and U2, id U2 picks U2 (live), while id X9 picks DU1 with a warning.
    std::string current = codes->front();
    const auto& wanted = config.account.id;
    const bool listed_wanted = wanted && std::find(codes->begin(), codes->end(), *wanted) != codes->end();
    if (listed_wanted) current = *wanted;
    const bool paper = ibkr::account_from_ibkr(current).paper_money == std::optional<bool>(true);
    const std::string which = fmt::format("{} ({})", peer_text(current), paper ? "paper" : "live");
    // The live test comes first, so a live account without allow_live fails even when the
    // configured id was not listed.
    if (!paper && !config.account.allow_live) {
        r.fail(
            "account", fmt::format("{} would be used, and allow_live is false", which),
            "Runs refuse a live account unless [account] allow_live = true; set it only if you mean to trade "
            "live, or pick a paper account (codes starting DU) with [account] id.");
    } else if (wanted && !listed_wanted) {
        r.warn("account",
               fmt::format("configured id {} is not among them; {} is used", peer_text(*wanted), which),
               "Set [account] id to one of the managed accounts.");
    } else {
        r.ok("account", fmt::format("{} is used", which));
    }
}

}  // namespace

std::vector<Check> check_ibkr(const Config& config, const Limits& limits) {
    Recorder r("ibkr");
    const std::string address = config.broker.gateway_address.value_or(std::string(kDefaultAddress));
    const std::int32_t client_id = config.broker.client_id.value_or(kDefaultClientId);

    auto parts = tws::split_address(address);
    if (!parts) {
        r.fail("gateway address", peer_text(parts.error().text()),
               "Set gateway_address in [broker] as host:port, e.g. \"127.0.0.1:4002\".");
        return r.take();
    }
    r.ok("gateway address", fmt::format("{}, client id {}", peer_text(address), client_id));

    // The bare TCP connect comes first, so a closed port is reported apart from an API refusal.
    // This connection is scoped to the if statement and is not reused.
    if (auto tcp = tws::connect_tcp(parts->first, parts->second, limits.step); !tcp) {
        r.fail("TCP connect", peer_text(tcp.error().text()), std::string(kStartGatewayHint));
        return r.take();
    }
    r.ok("TCP connect", "accepted");

    // Each of the three connect options gets one step.
    const tws::ConnectOptions options{limits.step, limits.step, limits.step};
    auto connection = tws::Connection::connect(address, client_id, options);
    if (!connection) {
        report_connect_failure(r, connection.error().text(), client_id);
        return r.take();
    }
    r.ok("API handshake", fmt::format("server version {}", (*connection)->server_version()));
    r.ok("client id", fmt::format("{} accepted", client_id));
    // The account checks run over the same API connection.
    check_accounts(r, **connection, config);
    return r.take();
}

}  // namespace corvax::doctor

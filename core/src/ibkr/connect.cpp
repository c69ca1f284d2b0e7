/*
 * Opens a broker session on TWS: connect picks a client id and an account, refuses a live account
 * unless that is allowed, and loads a first snapshot of positions, open orders and the account
 * summary into an AppState. It then opens the order-update, P&L and market-data subscriptions and
 * wraps them in an IbkrHandle and an IbkrStreamer. IbkrStreamer::start moves those subscriptions
 * into a streamer thread. That thread starts one thread per stream and runs the position polling
 * itself, and all of them feed one event channel. The handle and the threads share the connection,
 * the market-data table and one stop flag, which disconnect sets.
 */
#include "corvax/ibkr/connect.hpp"
#include "ibkr/streamer.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "ibkr/orders.hpp"
#include "ibkr/types.hpp"
#include "market_data.hpp"

namespace corvax::ibkr {

namespace {

constexpr std::string_view kDefaultAddress = "127.0.0.1:4002";
constexpr std::int32_t kDefaultClientId = 2001;

/// What to add to a client error so the user knows where to look; empty when we cannot tell.
std::string_view connect_hint(std::string_view text) {
    if (text.find("fill whole buffer") != std::string_view::npos ||
        text.find("connection reset") != std::string_view::npos) {
        return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
               "failed). "
               "Check that TWS is running and API connections are enabled.";
    }
    if (text.find("Connection refused") != std::string_view::npos ||
        text.find("No connection") != std::string_view::npos) {
        return " \u2014 is TWS/Gateway running and accepting API connections?";
    }
    return {};
}

}  // namespace

Result<BrokerSession> connect(const Config& config, const ConnectOptions& options) {
    // The connects of this process so far: each takes the next client id.
    static std::atomic<std::int32_t> connects{0};
    // An explicit offset wins. Otherwise the counter hands out 0, 1, 2 and so on to successive
    // calls, so with base 2001 the first connect uses 2001 and the second 2002, and automatic ids
    // in one process differ.
    const std::int32_t offset = options.client_id_offset ? *options.client_id_offset : connects.fetch_add(1);
    const std::string address = config.broker.gateway_address.value_or(std::string(kDefaultAddress));
    const std::int32_t base = config.broker.client_id.value_or(kDefaultClientId);
    // Summed in 64 bits so base plus offset cannot wrap: a base equal to the int32 maximum with
    // offset 1 is refused below instead of becoming negative.
    const std::int64_t wide_id = std::int64_t{base} + offset;
    if (wide_id > std::numeric_limits<std::int32_t>::max()) {
        return fail(Error::config(
            fmt::format("client_id {} is too large for another connect in this process", base)));
    }
    const auto client_id = static_cast<std::int32_t>(wide_id);
    write_stderr(fmt::format("[ibkr] connecting to {} with client_id={}\n", address, client_id));

    tws::ConnectOptions limits;
    limits.connect_timeout = options.connect_timeout;
    limits.handshake_timeout = options.handshake_timeout;
    limits.answer_timeout = options.answer_timeout;
    auto connected = tws::Connection::connect(address, client_id, limits);
    if (!connected) {
        const std::string& text = connected.error().text();
        return fail(Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                              address, client_id, text, connect_hint(text))));
    }
    std::shared_ptr<tws::Connection> client = std::move(*connected);
    write_stderr(
        fmt::format("[ibkr] connected successfully (server_version={})\n", client->server_version()));

    auto codes = client->managed_accounts();
    if (!codes)
        return fail(Error::config(fmt::format("Failed to get managed accounts: {}", codes.error().text())));
    if (codes->empty()) return fail(Error::config("No managed accounts returned by TWS"));

    // The configured account is used only if TWS lists it; otherwise the first listed account is
    // taken without a message.
    std::string current_id = codes->front();
    if (const auto& wanted = config.account.id;
        wanted && std::find(codes->begin(), codes->end(), *wanted) != codes->end()) {
        current_id = *wanted;
    }
    std::vector<Account> accounts;
    accounts.reserve(codes->size());
    for (const auto& code : *codes) accounts.push_back(account_from_ibkr(code));

    AppState state;
    // Applying the Accounts event sets state.current_account, which the live guard below reads.
    state.apply(event::Accounts{accounts, account_from_ibkr(current_id)});

    // Only an account known to be paper passes: an unknown paper_money counts as live and is
    // refused unless allow_live is set.
    if (!config.account.allow_live && state.current_account &&
        state.current_account->paper_money != std::optional<bool>(true)) {
        return fail(Error::live_account_guard(current_id, state.current_account->paper_money));
    }

    // A snapshot that failed, ended early or lost a message is recorded as not loaded, never
    // shown as the whole truth; a connection that ended during one fails the connect there.
    const auto not_loaded = [&](std::string_view what, const Error& e) -> std::optional<Error> {
        if (client->is_closed()) return Error::config(fmt::format("Failed to fetch {}: {}", what, e.text()));
        state.load_failures.insert_or_assign(std::string(what), e.text());
        return std::nullopt;
    };
    // An empty list is not applied, so the state holds no positions for the account; a failed
    // fetch goes through not_loaded.
    if (auto positions = try_fetch_positions(*client, current_id); !positions) {
        if (auto e = not_loaded(kLoadPositions, positions.error())) return fail(*e);
    } else if (!positions->empty()) {
        state.apply(event::Positions{current_id, std::move(*positions)});
    }
    // The open orders are applied under the current account id.
    if (auto orders = try_fetch_open_orders(*client); !orders) {
        if (auto e = not_loaded(kLoadOpenOrders, orders.error())) return fail(*e);
    } else if (!orders->empty()) {
        state.apply(event::Orders{current_id, std::move(*orders)});
    }
    // *metrics is empty when no summary value of the account was set, and then nothing is applied.
    if (auto metrics = try_fetch_account_summary(*client, current_id); !metrics) {
        if (auto e = not_loaded(kLoadAccountSummary, metrics.error())) return fail(*e);
    } else if (*metrics) {
        state.apply(event::AccountMetrics{current_id, **metrics});
    }

    // The subscriptions are opened only after the snapshot, and a failure of any of them fails the
    // whole connect.
    auto updates = client->order_updates();
    if (!updates) {
        return fail(
            Error::config(fmt::format("Failed to start order update stream: {}", updates.error().text())));
    }
    auto pnl = client->request_pnl(current_id, "");
    if (!pnl) return fail(Error::config(fmt::format("Failed to start P&L stream: {}", pnl.error().text())));

    auto market = client->market_feed();
    if (!market)
        return fail(
            Error::config(fmt::format("Failed to start market data feed: {}", market.error().text())));

    // One flag shared by the handle, which sets it in disconnect, and by the streamer.
    auto shutdown = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_shared<IbkrHandle>(std::move(client), current_id, shutdown);
    // Default pace: one position fetch every 10 ticks of 1000 ms.
    auto streamer = std::make_unique<IbkrStreamer>(handle, std::move(*updates), std::move(*pnl), shutdown,
                                                   PollTiming{}, std::move(*market));
    return BrokerSession{std::move(state), std::move(handle), std::move(streamer)};
}

IbkrStreamer::IbkrStreamer(std::shared_ptr<IbkrHandle> handle, tws::OrderUpdates order_updates,
                           tws::PnlSubscription pnl, ShutdownFlag shutdown, PollTiming timing,
                           std::optional<tws::MarketFeed> market)
    : handle_(std::move(handle)),
      order_updates_(std::move(order_updates)),
      pnl_(std::move(pnl)),
      shutdown_(std::move(shutdown)),
      timing_(timing),
      market_(std::move(market)) {}

// Can run only once: the stored subscriptions are moved into the thread body and then reset, so a
// second call finds them empty and fails.
Result<EventStream> IbkrStreamer::start() {
    if (!order_updates_ || !pnl_) return fail(Error::io("the IBKR stream was already started"));
    auto [tx, rx] = make_channel<BrokerEvent>();
    // The handle keeps its own sender copy for order-history answers, and the channel stays open
    // until detach_events drops it.
    handle_->attach_events(tx);
    // The streamer thread owns one sender and gives a copy to each thread it starts; the
    // channel closes when the last of the three threads ends.
    auto body = [tx = std::move(tx), handle = handle_, updates = std::move(*order_updates_),
                 pnl = std::move(*pnl_), market = std::move(market_), timing = timing_]() mutable {
        // The market thread gets only a weak reference, so it does not keep the connection alive
        // after the handle drops it; it locks the reference only when it must send a delayed-data
        // request.
        if (market) {
            auto client = handle->client();
            std::weak_ptr<tws::Connection> connection = client ? *client : nullptr;
            // A thread that cannot be started is reported and skipped, and the other streams still
            // run.
            try {
                std::thread(stream_market_data, std::move(*market), handle->market(), std::move(connection),
                            handle->shutdown(), tx)
                    .detach();
            } catch (const std::system_error& e) {
                write_stderr(fmt::format("[ibkr] cannot start the market data thread: {}\n", e.what()));
            }
        }
        try {
            std::thread(stream_order_updates, std::move(updates), handle, tx).detach();
        } catch (const std::system_error& e) {
            write_stderr(fmt::format("[ibkr] cannot start the order stream thread: {}\n", e.what()));
        }
        try {
            std::thread(stream_pnl, std::move(pnl), handle, tx).detach();
        } catch (const std::system_error& e) {
            write_stderr(fmt::format("[ibkr] cannot start the P&L stream thread: {}\n", e.what()));
        }
        // Position polling runs on this streamer thread itself and returns only when it ends, and
        // its sender copy goes away then.
        poll_positions(handle, std::move(tx), timing);
        handle->detach_events();  // the channel may close once the other two threads end
    };
    // These optionals were moved from in the capture; resetting them marks the streamer as
    // started.
    order_updates_.reset();
    pnl_.reset();
    market_.reset();
    try {
        return EventStream{std::move(rx), JoinHandle(std::thread(std::move(body)))};
    } catch (const std::system_error& e) {
        return fail(Error::io(fmt::format("cannot start the IBKR streamer thread: {}", e.what())));
    }
}

}  // namespace corvax::ibkr

/*
 * Pulls account metrics and positions for one account from a TWS connection and runs the two loops
 * that push them as broker events. The try_ fetchers read a request stream to its end, keep only
 * the lines for the given account and cancel the stream. On a failed request or read they log to
 * stderr and return the error, while the plain fetchers turn any failure into an empty result.
 * poll_positions refetches positions every ticks_per_poll ticks, and stream_pnl refetches the
 * summary on each P&L update. Both take the client from the shared handle, call reset on it after
 * the fetch, and stop when the client is gone or a send fails.
 */
#include "ibkr/account_data.hpp"

#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "ibkr/types.hpp"

namespace corvax::ibkr {

Result<std::optional<AccountMetrics>> try_fetch_account_summary(tws::Connection& client,
                                                                std::string_view account_id) {
    const auto failed = [](const Error& e) {
        write_stderr(fmt::format("[ibkr] failed to fetch the account summary: {}\n", e.text()));
        return fail(e);
    };
    auto stream = client.request_account_summary("All", kAccountSummaryTags);
    if (!stream) return failed(stream.error());
    std::map<std::string, double, std::less<>> values;
    while (true) {
        auto line = stream->next();
        if (!line) return failed(line.error());
        // An empty line marks the end of the summary stream.
        if (!*line) break;
        // The request asks for "All", so lines of other accounts are skipped here. Values that
        // parse_decimal rejects are dropped, and a repeated tag keeps its last value.
        if ((*line)->account != account_id) continue;
        if (auto value = parse_decimal((*line)->value))
            values.insert_or_assign(std::move((*line)->tag), *value);
    }
    stream->cancel();
    // No usable value for this account gives an empty optional rather than zeroed metrics.
    if (values.empty()) return std::optional<AccountMetrics>{};
    return std::optional(metrics_from_summary(values));
}

std::optional<AccountMetrics> fetch_account_summary(tws::Connection& client, std::string_view account_id) {
    // A failure, already logged inside, gives std::nullopt, the same result as an account with no
    // values.
    return try_fetch_account_summary(client, account_id).value_or(std::nullopt);
}

Result<std::vector<Position>> try_fetch_positions(tws::Connection& client, std::string_view account_id) {
    const auto failed = [](const Error& e) {
        write_stderr(fmt::format("[ibkr] failed to fetch positions: {}\n", e.text()));
        return fail(e);
    };
    auto stream = client.request_positions();
    if (!stream) return failed(stream.error());
    std::vector<Position> positions;
    while (true) {
        auto line = stream->next();
        if (!line) return failed(line.error());
        if (!*line) break;
        // Zero-quantity positions are left out along with the lines of other accounts.
        if ((*line)->account != account_id || (*line)->position == 0.0) continue;
        positions.push_back(position_from_ibkr(**line));
    }
    stream->cancel();
    return positions;
}

std::vector<Position> fetch_positions(tws::Connection& client, std::string_view account_id) {
    return try_fetch_positions(client, account_id).value_or(std::vector<Position>{});
}

void poll_positions(const std::shared_ptr<IbkrHandle>& handle, Sender<BrokerEvent> events,
                    PollTiming timing) {
    int ticks = 0;
    while (true) {
        // Example: with ticks_per_poll 10, the loop sleeps ten ticks, checking shutdown and the
        // connection before each one, then fetches. With 0 or less, it fetches on every pass with
        // no sleep.
        if (ticks >= timing.ticks_per_poll) {
            auto client = handle->client();
            // A missing client ends polling; the shutdown flag is read only on the sleep branch.
            if (!client) break;
            std::string account = handle->account_id();
            auto positions = try_fetch_positions(**client, account);
            client->reset();
            // A failed fetch sends nothing: an empty list would wipe the consumer's good one.
            if (positions && !events.send(event::Positions{std::move(account), std::move(*positions)})) break;
            ticks = 0;
        } else {
            if (handle->shutdown()->load(std::memory_order_relaxed)) break;
            // The connection ended: nothing more will come, and the event channel may close.
            if (auto client = handle->client(); client && (*client)->is_closed()) break;
            std::this_thread::sleep_for(timing.tick);
            ++ticks;
        }
    }
    write_stderr("[ibkr] position polling thread exited\n");
}

void stream_pnl(tws::PnlSubscription pnl, const std::shared_ptr<IbkrHandle>& handle,
                Sender<BrokerEvent> events) {
    const std::string account = handle->account_id();
    while (true) {
        auto update = pnl.next();
        // The loop ends once the subscription yields no further update.
        if (!update) break;
        auto client = handle->client();
        if (!client) break;
        // Uses the non-failing fetch, so a summary error still sends metrics built from the P&L
        // update with an empty summary.
        auto summary = fetch_account_summary(**client, account);
        client->reset();
        // A failed send ends the thread, as it does in poll_positions.
        if (!events.send(event::AccountMetrics{account, metrics_from_pnl(summary, *update)})) break;
    }
    write_stderr("[ibkr] P&L stream thread exited\n");
}

}  // namespace corvax::ibkr

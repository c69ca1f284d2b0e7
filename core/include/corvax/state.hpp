#pragma once
/// The reconciled picture of one broker session, folded from broker events.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvax/events.hpp"
#include "corvax/types.hpp"

namespace corvax {

/// Names of the parts recorded in `AppState::load_failures`, as the views print them.
inline constexpr std::string_view kLoadPositions = "positions";
inline constexpr std::string_view kLoadOpenOrders = "open orders";
inline constexpr std::string_view kLoadAccountSummary = "account summary";

/// Plain value, no locking: built on the connect thread, then used by the front end's thread.
class AppState {
  public:
    std::optional<Account> current_account;
    std::vector<Account> accounts;
    std::optional<AccountMetrics> metrics;  ///< metrics of the current account
    std::vector<Position> positions;        ///< positions of the current account
    std::vector<Order> orders;              ///< orders of the current account
    std::vector<Instrument> instruments;    ///< at most one per symbol value
    std::unordered_map<std::string, PriceQuote> quotes;
    std::string connection_status = "Disconnected";
    std::vector<std::string> short_locate_destinations;
    std::vector<ShortLocateRequest> short_locates;  ///< at most one per id
    std::unordered_map<std::string, AccountMetrics> metrics_cache;
    /// account id → (instrument type → route)
    std::map<std::string, std::map<std::string, std::string>> default_routes;
    std::map<std::string, std::string> user_settings;
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, std::vector<Order>> pending_orders;
    /// The parts of the connect-time picture that failed to load, by name (`kLoadPositions`,
    /// `kLoadOpenOrders`, `kLoadAccountSummary`) → why; such a part's fields are not the truth.
    std::map<std::string, std::string, std::less<>> load_failures;

    /// Folds one event into the state; never fails. Writes "[state]" trace lines when
    /// `debug_enabled()`.
    void apply(BrokerEvent event);

    /// A copy of the current account's id, absent without a current account.
    std::optional<std::string> current_account_id() const;

    /// True with no current account; otherwise true when `id` is non-empty and equals its id.
    bool is_current_account(std::string_view id) const;
};

}  // namespace corvax

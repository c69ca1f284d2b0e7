/*
 * Folds broker events into the shared AppState. apply moves each event into a std::visit over
 * Applier, whose overloads each update their part of the state; the five events with empty
 * overloads change nothing. Positions and orders that arrive before any current account is known
 * are buffered per account id. The first Accounts event naming that account moves them in. Metrics
 * are cached per id, so a change of account restores the last known values at once.
 */
#include "corvax/state.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "corvax/debug.hpp"
#include "corvax/quote_merge.hpp"
#include "debug_form.hpp"

namespace corvax {

namespace {

/// Writes one "[state]" trace line when debug tracing is on.
template <class... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
    if (!debug_enabled()) return;
    write_stderr(fmt::format(format, std::forward<Args>(args)...));
}

const char* bool_text(bool b) {
    return b ? "true" : "false";
}

/// Fills in missing position symbols from the instrument list, by instrument id.
void fill_symbols(std::vector<Position>& positions, const std::vector<Instrument>& instruments) {
    for (auto& p : positions) {
        // Positions that already have a symbol, or no instrument id to look up, are left as they
        // are; the first instrument with an equal id wins.
        if (p.symbol || !p.position_key || !p.position_key->instrument_id) continue;
        const auto& wanted = *p.position_key->instrument_id;
        auto it = std::find_if(instruments.begin(), instruments.end(),
                               [&](const Instrument& i) { return i.id && *i.id == wanted; });
        if (it != instruments.end()) p.symbol = it->symbol;
    }
}

std::optional<AccountMetrics> cached(const std::unordered_map<std::string, AccountMetrics>& cache,
                                     const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    auto it = cache.find(*id);
    if (it == cache.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

bool AppState::is_current_account(std::string_view id) const {
    // With no current account every id counts as current, the empty one included; with one, only a
    // non-empty equal id does.
    if (!current_account) return true;
    return !id.empty() && id == current_account->id;
}

namespace {

struct Applier {
    AppState& s;

    void operator()(event::Accounts&& e) {
        const auto old_id = s.current_account_id();
        std::optional<std::string> new_id;
        if (e.current) new_id = e.current->id;
        trace("[state] ACCOUNTS: old_current={} new_current={} available={}\n", debug_form::of(old_id),
              debug_form::of(new_id), e.accounts.size());
        // Only a real change of account resets the shown data: metrics come from the cache or
        // become absent, and positions and orders are cleared so no other account's rows remain.
        if (old_id != new_id) {
            s.metrics = cached(s.metrics_cache, new_id);
            s.positions.clear();
            s.orders.clear();
            trace("[state] Account changed — metrics_cached={}\n", bool_text(s.metrics.has_value()));
        }
        s.current_account = std::move(e.current);
        s.accounts = std::move(e.accounts);
        if (!s.current_account) return;
        const std::string id = s.current_account->id;
        // extract removes the buffered entry as it takes it, so a later Accounts event for the
        // same account does not apply it again; symbols are filled against the instruments known
        // now.
        if (auto node = s.pending_positions.extract(id)) {
            auto positions = std::move(node.mapped());
            fill_symbols(positions, s.instruments);
            trace("[state] Applying {} buffered positions for account {}\n", positions.size(), id);
            s.positions = std::move(positions);
        }
        if (auto node = s.pending_orders.extract(id)) {
            auto orders = std::move(node.mapped());
            trace("[state] Applying {} buffered orders for account {}\n", orders.size(), id);
            s.orders = std::move(orders);
        }
    }

    void operator()(event::AccountSwitched&& e) {
        const auto old_id = s.current_account_id();
        trace("[state] ACCOUNT_SWITCHED: old={} new={}\n", debug_form::of(old_id), e.account_id);
        auto it = std::find_if(s.accounts.begin(), s.accounts.end(),
                               [&](const Account& a) { return a.id == e.account_id; });
        // An id not in the accounts list is ignored and the current account stays.
        if (it == s.accounts.end()) {
            trace("[state] ACCOUNT_SWITCHED: account {} not found in accounts list\n", e.account_id);
            return;
        }
        const bool same = old_id && *old_id == e.account_id;
        s.current_account = *it;
        // Metrics are reloaded from the cache even for the same account, so with no cached entry
        // they become absent; positions and orders survive only for the same account.
        s.metrics = cached(s.metrics_cache, e.account_id);
        if (!same) {
            s.positions.clear();
            s.orders.clear();
        }
        trace("[state] Switched to account {}, same={}, metrics_cached={}\n", e.account_id, bool_text(same),
              bool_text(s.metrics.has_value()));
    }

    void operator()(event::AccountMetrics&& e) {
        const bool matches = s.is_current_account(e.account_id);
        trace("[state] ACCOUNT_METRICS accountId={} current={} matches={}\n",
              debug_form::quoted(e.account_id), debug_form::of(s.current_account_id()), bool_text(matches));
        // Metrics with an id are cached whether current or not, e.g. current A and an event for B:
        // cached under B, screen unchanged. An empty id is never cached.
        if (!e.account_id.empty()) s.metrics_cache.insert_or_assign(e.account_id, e.metrics);
        if (matches) {
            trace("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}\n",
                  debug_form::of(e.metrics.equity), debug_form::of(e.metrics.stock_buying_power),
                  debug_form::of(e.metrics.open_pl), debug_form::of(e.metrics.day_closed_pl));
            s.metrics = std::move(e.metrics);
        }
    }

    void operator()(event::Orders&& e) {
        // Before any account is current, orders with an id are buffered, a newer batch replacing
        // the older; with an empty id they go straight to state, since is_current_account then
        // holds.
        if (!s.current_account && !e.account_id.empty()) {
            s.pending_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
        } else if (s.is_current_account(e.account_id)) {
            s.orders = std::move(e.orders);
        }
    }

    void operator()(event::Positions&& e) {
        if (!s.current_account && !e.account_id.empty()) {
            s.pending_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
        } else if (s.is_current_account(e.account_id)) {
            // Same routing as orders, and symbols are filled before the positions are stored.
            fill_symbols(e.positions, s.instruments);
            s.positions = std::move(e.positions);
        }
    }

    void operator()(event::Instruments&& e) {
        for (auto& inst : e.instruments) {
            trace("[state] INSTRUMENT sym={} additionalFields={}\n", debug_form::of(inst.symbol),
                  debug_form::of(inst.additional_fields));
            // Instruments are merged by symbol: a known symbol is replaced whole, a new one
            // appended, by a linear search per instrument.
            auto it = std::find_if(s.instruments.begin(), s.instruments.end(),
                                   [&](const Instrument& i) { return i.symbol == inst.symbol; });
            if (it != s.instruments.end())
                *it = std::move(inst);
            else
                s.instruments.push_back(std::move(inst));
        }
    }

    void operator()(event::PriceUpdate&& e) {
        auto& q = e.quote;
        trace("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}\n", q.symbol, debug_form::of(q.bid),
              debug_form::of(q.ask), debug_form::of(q.last));
        // try_emplace creates the quote only on first sight and gives it its symbol;
        // merge_quote_fields then folds the update into the stored quote, while delayed is always
        // taken from the update.
        auto [it, inserted] = s.quotes.try_emplace(q.symbol);
        PriceQuote& stored = it->second;
        if (inserted) stored.symbol = q.symbol;
        merge_quote_fields(stored, q);
        stored.delayed = q.delayed;
    }

    void operator()(event::ShortLocateDestinations&& e) {
        trace("[state] SHORT_LOCATE_DESTINATIONS: {}\n", debug_form::of(e.destinations));
        s.short_locate_destinations = std::move(e.destinations);
    }

    void operator()(event::ShortLocateUpdate&& e) {
        auto& r = e.request;
        trace("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}\n", r.id, r.symbol,
              to_string(r.status));
        auto it = std::find_if(s.short_locates.begin(), s.short_locates.end(),
                               [&](const ShortLocateRequest& x) { return x.id == r.id; });
        if (it != s.short_locates.end())
            *it = std::move(r);
        else
            s.short_locates.push_back(std::move(r));
    }

    void operator()(event::OrderRejection&& e) {
        trace("[state] ORDER_REJECTION: code={} symbol={} reason={}\n", e.code, e.symbol, e.reason);
        // Every matching order gets the reason, not just the first: by code against order_code or
        // order_id, or by symbol for orders whose status is already "REJECTED". An empty code or
        // symbol disables that test.
        for (auto& o : s.orders) {
            const bool by_code = !e.code.empty() && ((o.order_code && *o.order_code == e.code) ||
                                                     (o.order_id && *o.order_id == e.code));
            const bool by_symbol = !e.symbol.empty() && o.instrument && *o.instrument == e.symbol &&
                                   o.status && *o.status == "REJECTED";
            if (by_code || by_symbol) o.reject_reason = e.reason;
        }
    }

    void operator()(event::DefaultRoutes&& e) {
        trace("[state] DEFAULT_ROUTES: {}\n", debug_form::of(e.routes));
        s.default_routes = std::move(e.routes);
    }

    void operator()(event::UserSettings&& e) {
        trace("[state] USER_SETTINGS: {} keys\n", e.settings.size());
        s.user_settings = std::move(e.settings);
    }

    // These events carry nothing the state keeps; the overloads exist so the visit covers each
    // alternative.
    void operator()(event::MarketDepth&&) {}
    void operator()(event::TimeAndSale&&) {}
    void operator()(event::StreamIdle&&) {}
    void operator()(event::MarketDataNote&&) {}
    void operator()(event::HistoryEnd&&) {}
};

}  // namespace

void AppState::apply(BrokerEvent event) {
    std::visit(Applier{*this}, std::move(event));
}

}  // namespace corvax

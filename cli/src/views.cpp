/*
 * Prints four plain-text views of a session's state: account status with its metrics, a positions
 * table, an orders table and the account list. Every text that came from the broker passes through
 * shown(), which runs it through peer_text. A missing text prints as "?". A missing quantity or
 * price prints as 0, while a missing metric is left out entirely. Each function only reads the
 * state and writes to the stream it is given.
 */
#include "views.hpp"

#include <ostream>
#include <string>

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::cli {

namespace {

// An account whose paper_money flag is absent is treated as Live, not Paper.
const char* account_type(const Account& a) {
    return a.paper_money.value_or(false) ? "Paper" : "Live";
}

// Every text in these views came from the broker: shown with controls escaped and bounded.
std::string shown(std::string_view v) {
    return peer_text(v);
}
std::string text_or_unknown(const std::optional<std::string>& v) {
    return v ? shown(*v) : std::string("?");
}

// Writes nothing for an absent metric, so the block lists only what the broker sent. The padded
// label and a 12-wide, two-decimal field align the values: 1234.5 prints as five spaces then
// "1234.50".
void metric_line(std::ostream& out, const char* label, const std::optional<double>& value) {
    if (value) out << fmt::format("{}{:>12.2f}\n", label, *value);
}

}  // namespace

void print_status(const AppState& state, std::ostream& out) {
    out << "=== Account Status ===\n";
    if (const auto& a = state.current_account) {
        out << fmt::format("Account:  {} ({})\n", shown(a->id), text_or_unknown(a->account_code));
        out << fmt::format("Type:     {}\n", account_type(*a));
        if (a->currency) out << fmt::format("Currency: {}\n", shown(*a->currency));
    }
    if (const auto& m = state.metrics) {
        out << "\n--- Metrics ---\n";
        metric_line(out, "Equity:          ", m->equity);
        metric_line(out, "Cash Balance:    ", m->cash_without_loan);
        metric_line(out, "Available Funds: ", m->available_funds);
        metric_line(out, "Open P&L:        ", m->open_pl);
        metric_line(out, "Initial Margin:  ", m->initial_margin);
    }
    out << "\n";
    // Both counts are printed even when zero, and whether or not an account or metrics are
    // present.
    out << fmt::format("Positions: {}\n", state.positions.size());
    out << fmt::format("Orders:    {}\n", state.orders.size());
}

void print_positions(const AppState& state, std::ostream& out) {
    if (state.positions.empty()) {
        out << "No open positions.\n";
        return;
    }
    out << fmt::format("{:<10} {:>8} {:>12} {:>12}\n", "Symbol", "Qty", "Cost", "Cost Basis");
    out << std::string(46, '-') << "\n";
    for (const auto& p : state.positions) {
        // Prefers the symbol, then the position key's code, and keeps "?" only when both are
        // missing.
        std::string symbol = "?";
        if (p.symbol)
            symbol = shown(*p.symbol);
        else if (p.position_key && p.position_key->position_code)
            symbol = shown(*p.position_key->position_code);
        out << fmt::format("{:<10} {:>8.1f} {:>12.2f} {:>12.2f}\n", symbol, p.quantity.value_or(0.0),
                           p.cost.value_or(0.0), p.cost_basis.value_or(0.0));
    }
}

void print_orders(const AppState& state, std::ostream& out) {
    if (state.orders.empty()) {
        out << "No pending orders.\n";
        return;
    }
    out << fmt::format("{:<10} {:>6} {:>8} {:>8} {:>10} {:>10}\n", "Symbol", "Side", "Type", "Qty", "Price",
                       "Status");
    // 57 is the header's full width: columns of 10, 6, 8, 8, 10 and 10 plus five separating
    // spaces.
    out << std::string(57, '-') << "\n";
    for (const auto& o : state.orders) {
        // Orders without legs (Interactive Brokers reports none) carry their own quantity and price.
        double qty = o.quantity.value_or(0.0), price = o.limit_price.value_or(0.0);
        // When legs exist, only the first leg's quantity and price are shown, replacing the
        // order's own values.
        if (o.legs && !o.legs->empty()) {
            qty = o.legs->front().quantity.value_or(0.0);
            price = o.legs->front().price.value_or(0.0);
        }
        out << fmt::format("{:<10} {:>6} {:>8} {:>8.1f} {:>10.2f} {:>10}\n", text_or_unknown(o.instrument),
                           text_or_unknown(o.side), text_or_unknown(o.type), qty, price,
                           text_or_unknown(o.status));
    }
}

void print_accounts(const AppState& state, std::ostream& out) {
    out << "=== Accounts ===\n";
    // Looked up once; the account whose id equals it gets " *", and no row is marked when there is
    // no current account.
    const auto current = state.current_account_id();
    for (const auto& a : state.accounts) {
        std::string assets;
        if (a.trade_asset_types) {
            // Joins the asset types with ", ", so ["STK", "OPT"] prints as "STK, OPT"; the text
            // stays empty when the list is absent.
            for (std::size_t i = 0; i < a.trade_asset_types->size(); ++i) {
                if (i) assets += ", ";
                assets += shown((*a.trade_asset_types)[i]);
            }
        }
        const char* mark = current && *current == a.id ? " *" : "";
        out << fmt::format("  {} ({}) - {} {}{}\n", shown(a.id), text_or_unknown(a.account_code),
                           account_type(a), assets, mark);
    }
}

}  // namespace corvax::cli

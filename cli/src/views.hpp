#pragma once
// The account views: status, positions, orders and accounts, printed from the
// session's state as it stood right after connecting.

#include <iosfwd>

#include "corvax/state.hpp"

namespace corvax::cli {

void print_status(const AppState& state, std::ostream& out);
void print_positions(const AppState& state, std::ostream& out);
void print_orders(const AppState& state, std::ostream& out);
void print_accounts(const AppState& state, std::ostream& out);

}  // namespace corvax::cli

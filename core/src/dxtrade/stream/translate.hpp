#pragma once
/// Folding typed DXtrade messages into the application state.

#include "corvax/state.hpp"
#include "dxtrade/stream/messages.hpp"

namespace corvax::dxtrade {

/// Applies every broker event of `message`, in order, to `state`.
void apply_message(AppState& state, DxTradeMessage&& message);

}  // namespace corvax::dxtrade

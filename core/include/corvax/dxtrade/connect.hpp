#pragma once
/// The DXtrade connect operation.

#include "corvax/broker.hpp"
#include "corvax/config.hpp"
#include "corvax/error.hpp"

namespace corvax::dxtrade {

/// Logs in, opens the stream, switches to the configured account, applies the live-account
/// guard and makes sure a default stock route exists; blocks for several seconds.
Result<BrokerSession> connect(const Config& config);

}  // namespace corvax::dxtrade

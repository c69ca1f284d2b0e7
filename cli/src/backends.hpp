#pragma once
// The broker back ends the front end can connect to.

#include "corvax/broker.hpp"
#include "corvax/config.hpp"

namespace corvax::cli {

/// Connects the back end of `type` with the whole configuration.
Result<BrokerSession> connect_backend(BrokerType type, const Config& config);

}  // namespace corvax::cli

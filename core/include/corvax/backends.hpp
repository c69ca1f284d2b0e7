#pragma once
/// The connect of the back end a configuration names, for the interactive front end.

#include "corvax/broker.hpp"
#include "corvax/config.hpp"

namespace corvax {

/// Connects the back end of `type` with the whole configuration; blocks until the session
/// is ready or has failed.
Result<BrokerSession> connect_backend(BrokerType type, const Config& config);

}  // namespace corvax

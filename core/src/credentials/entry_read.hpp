#pragma once
// Reading one entry's secret inside an already open Secret Service session, so that
// several reads share one bus connection and one key exchange.

#include <string>

#include "corvax/credentials.hpp"
#include "credentials/secret_service.hpp"

namespace corvax {

/// The secret stored for entry `name` of service "corvax", unlocking its item if needed.
StoreResult<Secret> read_secret(const secret_service::Session& session, const std::string& name);

}  // namespace corvax

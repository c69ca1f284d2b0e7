#pragma once
// Moving legacy plain-text credentials out of a freshly parsed configuration.

#include <string>

#include "corvax/config.hpp"

namespace corvax {

/// Takes "username"/"password" out of `config` (both become absent, always). When both
/// were present and non-empty, stores them in the keyring and, on success, rewrites the
/// file at `loaded_path` without them. Every failure is silent: the file stays as it was.
void migrate_credentials(Config& config, const std::string& loaded_path);

}  // namespace corvax

#pragma once
// Moving legacy plain-text credentials out of a freshly parsed configuration.

#include <string>

#include "corvax/config.hpp"

namespace corvax {

/// Takes "username"/"password" out of `config` (both become absent, always). When both
/// were present and non-empty, stores them in the keyring and, on success, rewrites the
/// file at `loaded_path` (never any other) without them, keeping its owner, group and mode.
/// When the store fails the file silently stays as it was; when the store took them but
/// the file cannot be rewritten, it also stays as it was and one warning line on standard
/// error says that the plain-text credentials remain in it.
void migrate_credentials(Config& config, const std::string& loaded_path);

}  // namespace corvax

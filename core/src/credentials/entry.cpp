#include "corvax/credentials.hpp"

namespace corvax {

StoreResult<CredentialEntry> get_entry(std::string_view name) { return CredentialEntry(std::string(name)); }

StoreResult<void> CredentialEntry::set_secret(std::string_view) const {
    return std::unexpected(StoreError(StoreError::Kind::NoStorageAccess, "not implemented yet"));
}

StoreResult<Secret> CredentialEntry::get_secret() const {
    return std::unexpected(StoreError(StoreError::Kind::NoStorageAccess, "not implemented yet"));
}

}  // namespace corvax

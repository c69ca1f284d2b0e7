/*
 * Implements credential entries on a Secret Service session. get_entry validates a name.
 * set_secret opens a session, unlocks the default collection and creates or replaces an item.
 * read_secret finds the one item tagged with this service and entry name, unlocks it if it is
 * locked and fetches its secret. Items are found only through the attribute pair service =
 * kCredentialService and username = entry name.
 */
#include <fmt/format.h>

#include "corvax/credentials.hpp"
#include "credentials/entry_read.hpp"
#include "credentials/secret_service.hpp"
#include "credentials/store_errors.hpp"
#include "credentials/utf8.hpp"

namespace corvax {
namespace {

using secret_service::Attributes;
using secret_service::Session;

// These two attributes are the whole identity of an item, both when it is stored and when it is
// searched for.
Attributes entry_attributes(const std::string& name) {
    return {{"service", std::string(kCredentialService)}, {"username", name}};
}

}  // namespace

StoreResult<CredentialEntry> get_entry(std::string_view name) {
    // libdbus aborts the process on a string that is not UTF-8, so the name (which goes
    // into attributes and the label) is checked once here.
    if (name.empty() || !is_utf8_text(name)) {
        return std::unexpected(secret_service::other("the entry name is empty or not valid UTF-8"));
    }
    return CredentialEntry(std::string(name));
}

// The secret is checked before any bus work, so invalid text never opens a session or reaches
// libdbus.
StoreResult<void> CredentialEntry::set_secret(std::string_view secret) const {
    if (!is_utf8_text(secret)) {
        return std::unexpected(
            secret_service::other(fmt::format("the secret for entry \"{}\" is not valid UTF-8 text", name_)));
    }
    auto session = Session::open();
    if (!session) return std::unexpected(session.error());
    auto collection = session->default_collection();
    if (!collection) return std::unexpected(collection.error());
    // An unlock that fails or would need a prompt ends the call with that error. An existing item
    // for this entry is overwritten, because create_item sends replace = true.
    if (auto unlocked = session->unlock(*collection); !unlocked) return unlocked;
    return session->create_item(*collection, fmt::format("{} {}", kCredentialService, name_),
                                entry_attributes(name_), secret);
}

StoreResult<Secret> read_secret(const secret_service::Session& session, const std::string& name) {
    auto found = session.search(entry_attributes(name));
    if (!found) return std::unexpected(found.error());

    // Locked matches count too: one locked item is still used, while two or more matches in any
    // mix are reported as an error and none is picked.
    const std::size_t matches = found->unlocked.size() + found->locked.size();
    if (matches == 0) return std::unexpected(secret_service::no_entry(name));
    if (matches > 1) {
        return std::unexpected(secret_service::other(
            fmt::format("{} items match service \"{}\" and entry \"{}\" in the Secret Service", matches,
                        kCredentialService, name)));
    }
    // With exactly one match, this picks the single path from whichever list holds it.
    const std::string item = found->unlocked.empty() ? found->locked.front() : found->unlocked.front();
    if (found->unlocked.empty()) {
        if (auto unlocked = session.unlock(item); !unlocked) return std::unexpected(unlocked.error());
    }
    auto secret = session.get_secret(item);
    // A failed get_secret passes through unchanged; only a successful read is checked for UTF-8.
    if (secret && !is_utf8_text(secret->view())) {
        return std::unexpected(secret_service::other(
            fmt::format("the secret stored for entry \"{}\" is not valid UTF-8 text", name)));
    }
    return secret;
}

StoreResult<Secret> CredentialEntry::get_secret() const {
    auto session = Session::open();
    if (!session) return std::unexpected(session.error());
    return read_secret(*session, name_);
}

}  // namespace corvax

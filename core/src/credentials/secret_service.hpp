#pragma once
// One conversation with the freedesktop Secret Service (org.freedesktop.secrets): a private
// bus connection plus an open session whose transport keeps secrets off the bus in the clear
// when the service allows it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvax/credentials.hpp"
#include "credentials/dbus_bus.hpp"
#include "credentials/dh_aes.hpp"

namespace corvax::secret_service {

/// How secrets cross the bus in a session.
enum class Transport { DhAes, Plain };

/// The Secret Service algorithm name of `transport`.
std::string_view algorithm_name(Transport transport);

/// Item attributes as (name, value) pairs.
using Attributes = std::vector<std::pair<std::string, std::string>>;

/// Object paths of the items a search found, by lock state.
struct SearchResult {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
};

/// An open Secret Service session; closed (and its bus connection dropped) when it dies.
class Session {
  public:
    /// Connects to the session bus and opens a session, preferring the encrypted transport.
    static StoreResult<Session> open();

    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    /// The transport the service agreed to.
    Transport transport() const { return cipher_ ? Transport::DhAes : Transport::Plain; }
    /// Items of every collection whose attributes include all of `attributes`.
    StoreResult<SearchResult> search(const Attributes& attributes) const;
    /// Unlocks `object` (an item or collection); NoStorageAccess when that would need a prompt.
    StoreResult<void> unlock(const std::string& object) const;
    /// The object path of the "default" collection; NoStorageAccess when there is none.
    StoreResult<std::string> default_collection() const;
    /// The secret of the (unlocked) item `item`, decrypted; not yet checked to be UTF-8.
    StoreResult<Secret> get_secret(const std::string& item) const;
    /// Creates an item in `collection`, replacing one with the same attributes.
    StoreResult<void> create_item(const std::string& collection, const std::string& label,
                                  const Attributes& attributes, std::string_view secret) const;

  private:
    Session(SessionBus bus, std::string path, std::optional<DhAesCipher> cipher)
        : bus_(std::move(bus)), path_(std::move(path)), cipher_(std::move(cipher)) {}

    SessionBus bus_;
    std::string path_;
    std::optional<DhAesCipher> cipher_;
};

}  // namespace corvax::secret_service

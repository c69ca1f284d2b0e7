#pragma once
/// The broker credentials in the desktop credential store (the Secret Service over D-Bus).

#include <expected>
#include <string>
#include <string_view>

#include "corvax/error.hpp"

namespace corvax {

/// The service name every stored entry is filed under.
inline constexpr std::string_view kCredentialService = "corvax";

/// Overwrites the whole buffer of `text` (up to its capacity) with zeros and empties it.
void wipe(std::string& text);

/// A failure of the credential store, with the outcome that callers tell apart.
class StoreError {
  public:
    /// Nothing stored; no usable store (no bus, no Secret Service, no or a locked collection); anything else.
    enum class Kind { NoEntry, NoStorageAccess, Other };

    StoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind() const { return kind_; }
    /// The display text naming the cause, e.g. "no secret stored for service \"corvax\" and entry
    /// \"password\"".
    const std::string& display() const { return text_; }

  private:
    Kind kind_;
    std::string text_;
};

/// What the user should do about a store failure of `kind` (the hint shown after its text).
std::string_view store_error_hint(StoreError::Kind kind);

/// Either a value or the store failure that prevented it.
template <class T>
using StoreResult = std::expected<T, StoreError>;

/// A secret read from the store; move-only, its buffer is wiped when it dies.
class Secret {
  public:
    /// Takes over `value`'s text and wipes whatever `value` still holds.
    explicit Secret(std::string value);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    /// The secret text; valid while this object lives.
    std::string_view view() const { return value_; }
    /// Moves the text out (the caller wipes it); this object is left empty and wiped.
    std::string take();

  private:
    std::string value_;
};

/// A handle on one entry (service "corvax", entry name such as "username"); holds no connection.
class CredentialEntry {
  public:
    explicit CredentialEntry(std::string name) : name_(std::move(name)) {}

    /// The entry name, e.g. "password".
    const std::string& name() const { return name_; }
    /// Stores `secret` in the default collection, replacing an item stored earlier under this entry.
    StoreResult<void> set_secret(std::string_view secret) const;
    /// Reads the stored secret (UTF-8 text).
    StoreResult<Secret> get_secret() const;

  private:
    std::string name_;
};

/// A handle on the entry `name` of service "corvax"; does not touch the store.
StoreResult<CredentialEntry> get_entry(std::string_view name);

/// The broker user name and password; move-only, both wiped when it dies.
struct Credentials {
    std::string username;
    std::string password;

    /// Takes over both texts and wipes whatever the arguments still hold.
    Credentials(std::string user, std::string pass);
    Credentials(Credentials&& other) noexcept;
    Credentials& operator=(Credentials&& other) noexcept;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials();
};

/// Reads "username" then "password" from the store; failures are `Config` errors
/// ("Failed to load credentials: {} — {}" with a hint, "Failed to load password from keyring: {}").
Result<Credentials> load_credentials();

}  // namespace corvax

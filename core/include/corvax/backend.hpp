#pragma once
/// The broker back ends, each described once: its name, its connect, its set-up checks,
/// whether it needs the keyring and what it can do. The front end looks back ends up here
/// and never names one.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "corvax/broker.hpp"
#include "corvax/config.hpp"
#include "corvax/doctor.hpp"
#include "corvax/error.hpp"

namespace corvax {

/// What a back end can do beyond the connect-time picture and instrument look-up.
enum class Capability : std::uint8_t {
    OrderHistory = 1U << 0U,
    ShortLocates = 1U << 1U,
    MarketData = 1U << 2U,
    OrderEntry = 1U << 3U,
};

/// The name an `Unsupported` error gives the capability, e.g. "short locates".
std::string_view capability_name(Capability capability);

/// A small set of capabilities.
class Capabilities {
  public:
    constexpr Capabilities() = default;
    constexpr Capabilities(std::initializer_list<Capability> list) {
        for (Capability c : list) bits_ |= static_cast<std::uint8_t>(c);
    }
    /// Whether `capability` is in the set.
    constexpr bool has(Capability capability) const {
        return (bits_ & static_cast<std::uint8_t>(capability)) != 0;
    }

  private:
    std::uint8_t bits_ = 0;
};

/// How an order-history answer arrives.
enum class HistoryAnswer : std::uint8_t {
    /// As `Orders` events on the stream for as long as the platform sends them.
    Streamed,
    /// Whole: `Orders` events per account, then one `HistoryEnd` with the broker's own records.
    Whole,
};

/// One back end as the front end sees it.
struct BackendDescriptor {
    /// "dxtrade" or "ibkr": the name in messages and the one `broker_name()` gives.
    std::string_view name;
    BrokerType type;
    /// Logs in or connects with the whole configuration; blocks.
    Result<BrokerSession> (*connect)(const Config& config);
    /// The back end's own checks of `corvax-cli doctor` (the road to the broker).
    std::vector<doctor::Check> (*doctor_checks)(const Config& config, const doctor::Limits& limits);
    /// Whether a connect reads credentials from the keyring.
    bool needs_keyring;
    Capabilities capabilities;
    HistoryAnswer history_answer;
};

/// Every back end, one entry per `BrokerType`.
std::span<const BackendDescriptor> backends();

/// The back end of `type`.
const BackendDescriptor& backend(BrokerType type);

/// The back end whose `name` (a handle's `broker_name()`) is `name`; null when none is.
const BackendDescriptor* backend_named(std::string_view name);

}  // namespace corvax

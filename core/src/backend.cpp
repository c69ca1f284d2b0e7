/*
 * Lists the two back ends in a fixed table, one descriptor per broker type, each holding its name,
 * connect function, doctor checks, a flag, its capabilities and how order history arrives. Lookup
 * by type indexes the table directly; lookup by name scans it.
 */
#include "corvax/backend.hpp"

#include <array>

#include "corvax/dxtrade/connect.hpp"
#include "corvax/ibkr/connect.hpp"

namespace corvax {

// The return after the switch covers a value outside the four named capabilities.
std::string_view capability_name(Capability capability) {
    switch (capability) {
        case Capability::OrderHistory:
            return "order history";
        case Capability::ShortLocates:
            return "short locates";
        case Capability::MarketData:
            return "market data";
        case Capability::OrderEntry:
            return "order entry";
    }
    return "unknown capability";
}

namespace {

std::vector<doctor::Check> dxtrade_checks(const Config& config, const doctor::Limits& limits) {
    return doctor::check_dxtrade(config, limits);
}
std::vector<doctor::Check> ibkr_checks(const Config& config, const doctor::Limits& limits) {
    return doctor::check_ibkr(config, limits);
}
Result<BrokerSession> dxtrade_connect(const Config& config) {
    return dxtrade::connect(config);
}
// IBKR connects with default-constructed options; DXtrade's connect takes the configuration alone.
Result<BrokerSession> ibkr_connect(const Config& config) {
    return ibkr::connect(config, ibkr::ConnectOptions{});
}

// In `BrokerType` order.
const std::array<BackendDescriptor, 2> kBackends{{
    {"dxtrade", BrokerType::Dxtrade, dxtrade_connect, dxtrade_checks, true,
     Capabilities{Capability::OrderHistory, Capability::ShortLocates, Capability::MarketData,
                  Capability::OrderEntry},
     HistoryAnswer::Streamed},
    {"ibkr", BrokerType::Ibkr, ibkr_connect, ibkr_checks, false,
     Capabilities{Capability::OrderHistory, Capability::MarketData, Capability::OrderEntry},
     HistoryAnswer::Whole},
}};

}  // namespace

std::span<const BackendDescriptor> backends() {
    return kBackends;
}

// The enum's value is the array index, so `type` must be one of the two listed back ends; nothing
// checks the range.
const BackendDescriptor& backend(BrokerType type) {
    return kBackends[static_cast<std::size_t>(type)];
}

// Exact, case-sensitive comparison: "IBKR" finds nothing and yields nullptr, which the caller must
// check.
const BackendDescriptor* backend_named(std::string_view name) {
    for (const BackendDescriptor& b : kBackends)
        if (b.name == name) return &b;
    return nullptr;
}

}  // namespace corvax

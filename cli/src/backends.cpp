#include "backends.hpp"

#include <fmt/format.h>

#include "corvax/dxtrade/connect.hpp"

namespace corvax::cli {

namespace {

/// Stand-in for a back end this build does not contain yet: fails without connecting.
Result<BrokerSession> not_available(BrokerType type) {
    return fail(Error::config(fmt::format("the {} back end is not available in this build", config_name(type))));
}

}  // namespace

Result<BrokerSession> connect_backend(BrokerType type, const Config& config) {
    switch (type) {
        case BrokerType::Dxtrade: return dxtrade::connect(config);
        case BrokerType::Ibkr: return not_available(type);
    }
    return not_available(type);
}

}  // namespace corvax::cli

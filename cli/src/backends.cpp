/*
 * Maps each broker type to its back end's connect and hands it the whole configuration; a type not
 * listed gives a configuration error.
 */
#include "backends.hpp"

#include "corvax/dxtrade/connect.hpp"
#include "corvax/ibkr/connect.hpp"

namespace corvax::cli {

Result<BrokerSession> connect_backend(BrokerType type, const Config& config) {
    switch (type) {
        case BrokerType::Dxtrade:
            return dxtrade::connect(config);
        case BrokerType::Ibkr:
            return ibkr::connect(config);
    }
    return fail(Error::config("unknown broker type"));
}

}  // namespace corvax::cli

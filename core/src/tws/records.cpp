/*
 * Builds the default stock contract, renders API messages as readable text, and splits a
 * contract's trading-hours string into its sessions.
 */
#include "tws/records.hpp"

#include <fmt/format.h>

#include "corvax/peer_text.hpp"

namespace corvax::tws {

Contract stock_contract(std::string symbol) {
    Contract contract;
    contract.symbol = std::move(symbol);
    contract.sec_type = "STK";
    contract.exchange = "SMART";
    contract.currency = "USD";
    return contract;
}

std::string describe(const ApiMessage& message) {
    // The peer's message text passes through peer_text before it is formatted.
    return fmt::format("TWS error {} (id {}): {}", message.code, message.id, peer_text(message.message));
}

std::vector<std::string> ContractDetails::trading_hours_entries() const {
    std::vector<std::string> entries;
    std::size_t begin = 0;
    // Using <= lets the loop see the piece after the last ';'. E.g. "a;;b" yields "a" and "b", and
    // an empty string yields nothing.
    while (begin <= trading_hours.size()) {
        std::size_t end = trading_hours.find(';', begin);
        if (end == std::string::npos) end = trading_hours.size();
        if (end > begin) entries.push_back(trading_hours.substr(begin, end - begin));
        begin = end + 1;
    }
    return entries;
}

}  // namespace corvax::tws

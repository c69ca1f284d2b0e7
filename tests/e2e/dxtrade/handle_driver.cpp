// Drives the DXtrade handle's operations that no command of corvax-cli calls (order entry,
// position closing, cancels, market-data subscriptions; the account switch, which commands
// call, so that order entry can follow it) over a real connect, so the
// end-to-end tests can check what reaches the simulator.
//
// Usage: dxtrade-handle-driver CONFIG OPERATIONS
// OPERATIONS is a JSON array of objects {"op": name, ...arguments}; each result is printed
// as one JSON line, {"ok": answer text} or {"error": display text}. A quantity or price may
// be given as a string ("nan", "inf") to pass a value JSON cannot carry.
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "corvax/config.hpp"
#include "corvax/dxtrade/connect.hpp"

namespace {

using nlohmann::json;

double number(const json& value) {
    return value.is_string() ? std::strtod(value.get<std::string>().c_str(), nullptr) : value.get<double>();
}

std::optional<double> optional_number(const json& op, const char* key) {
    if (!op.contains(key) || op[key].is_null()) return std::nullopt;
    return number(op[key]);
}

std::optional<std::string> optional_text(const json& op, const char* key) {
    if (!op.contains(key) || op[key].is_null()) return std::nullopt;
    return op[key].get<std::string>();
}

template <class T>
json outcome(const corvax::Result<T>& result) {
    if (!result) return {{"error", result.error().display()}};
    if constexpr (std::is_void_v<T>)
        return {{"ok", ""}};
    else
        return {{"ok", *result}};
}

json run(corvax::BrokerHandle& handle, const json& op) {
    const std::string name = op.at("op").get<std::string>();
    if (name == "place_order") {
        return outcome(handle.place_order(
            op.at("symbol").get<std::string>(), op.at("side").get<std::string>(), number(op.at("quantity")),
            op.at("order_type").get<std::string>(), optional_number(op, "limit"), optional_number(op, "stop"),
            op.value("tif", "DAY"), optional_text(op, "position_effect"),
            optional_text(op, "instrument_id")));
    }
    if (name == "close_position") {
        return outcome(handle.close_position(op.at("position_code").get<std::string>(),
                                             op.at("symbol").get<std::string>()));
    }
    if (name == "switch_account") return outcome(handle.switch_account(op.at("account").get<std::string>()));
    if (name == "cancel_order") {
        return outcome(handle.cancel_order(op.at("account").get<std::string>(),
                                           op.at("order_chain_id").get<std::string>()));
    }
    using Symbols = std::vector<std::string>;
    if (name == "subscribe_quotes") return outcome(handle.subscribe_quotes(op.at("add").get<Symbols>()));
    if (name == "subscribe_depth") {
        return outcome(handle.subscribe_depth(op.at("add").get<Symbols>(), op.at("remove").get<Symbols>()));
    }
    if (name == "subscribe_timeandsale") {
        return outcome(
            handle.subscribe_timeandsale(op.at("add").get<Symbols>(), op.at("remove").get<Symbols>()));
    }
    return {{"error", "unknown operation " + name}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: dxtrade-handle-driver CONFIG OPERATIONS\n";
        return 2;
    }
    try {
        const json ops = json::parse(argv[2]);
        auto config = corvax::Config::load(std::string(argv[1]));
        if (!config) {
            std::cerr << config.error().display() << "\n";
            return 1;
        }
        auto session = corvax::dxtrade::connect(*config);
        if (!session) {
            std::cerr << session.error().display() << "\n";
            return 1;
        }
        for (const json& op : ops) std::cout << run(*session->handle, op).dump() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "driver: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

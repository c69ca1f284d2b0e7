#include "app.hpp"

#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "commands.hpp"
#include "doctor.hpp"
#include "json_output.hpp"
#include "views.hpp"

namespace corvax::cli {

namespace {

/// One entry of the command table: the name used in messages and the body.
struct CommandEntry {
    std::string_view name;
    int (*run)(const Command&, BrokerSession&, Io, const Waits&);
};

/// The parts of the connect-time state each view shows.
constexpr std::string_view kStatusParts[] = {kLoadAccountSummary, kLoadPositions, kLoadOpenOrders};
constexpr std::string_view kPositionsParts[] = {kLoadPositions};
constexpr std::string_view kOrdersParts[] = {kLoadOpenOrders};
std::span<const std::string_view> status_parts() {
    return kStatusParts;
}
std::span<const std::string_view> positions_parts() {
    return kPositionsParts;
}
std::span<const std::string_view> orders_parts() {
    return kOrdersParts;
}
std::span<const std::string_view> no_parts() {
    return {};
}

/// A view that prints from the connect-time state, as text or as its JSON document; when a
/// part it shows failed to load it prints "Failed to load {what}: {reason}" instead and fails.
template <void (*Print)(const AppState&, std::ostream&), OJson (*Document)(const AppState&),
          std::span<const std::string_view> (*Parts)() = no_parts>
int view(const Command&, BrokerSession& s, Io io, const Waits&) {
    for (const std::string_view part : Parts()) {
        if (auto it = s.state.load_failures.find(part); it != s.state.load_failures.end()) {
            io.err << fmt::format("Failed to load {}: {}\n", part, it->second);
            return 1;
        }
    }
    if (io.json) return write_json(io, Document(s.state));
    Print(s.state, io.out);
    return 0;
}

int probe_history(const Command&, BrokerSession& s, Io io, const Waits& w) {
    return run_probe_history(s, io, w);
}
int order_history(const Command& c, BrokerSession& s, Io io, const Waits& w) {
    return run_order_history(std::get<cmd::OrderHistory>(c), s, io, w);
}
int lookup(const Command& c, BrokerSession& s, Io io, const Waits&) {
    return run_lookup(std::get<cmd::Lookup>(c), s, io);
}
int locate(const Command& c, BrokerSession& s, Io io, const Waits& w) {
    return run_locate(std::get<cmd::Locate>(c), s, io, w);
}

/// Doctor never gets a session: `run` sends it off before connecting.
int doctor_in_session(const Command&, BrokerSession&, Io io, const Waits&) {
    io.err << "doctor runs without connecting; start it through run()\n";
    return 1;
}

/// Indexed by the position of the command in `Command`.
constexpr CommandEntry kCommands[] = {
    {"status", view<print_status, status_json, status_parts>},
    {"positions", view<print_positions, positions_json, positions_parts>},
    {"orders", view<print_orders, orders_json, orders_parts>},
    {"accounts", view<print_accounts, accounts_json>},
    {"probe-history", probe_history},
    {"order-history", order_history},
    {"lookup", lookup},
    {"locate", locate},
    {"doctor", doctor_in_session},
};
static_assert(std::size(kCommands) == std::variant_size_v<Command>);

}  // namespace

int run_command(const Command& command, BrokerSession session, Io io, const Waits& waits) {
    return kCommands[command.index()].run(command, session, io, waits);
}

int run(const CommandLine& line, const Connector& connect, Io io, const Waits& waits) {
    io.json = line.json;
    // Doctor reports a configuration that does not load as one of its checks.
    if (std::holds_alternative<cmd::Doctor>(line.command))
        return run_doctor(line.config_path, line.broker, io);
    auto config = Config::load(line.config_path);
    if (!config) {
        io.err << fmt::format("Error loading config: {}\n", config.error().display());
        return 1;
    }
    if (line.broker) {
        auto type = parse_broker_type(*line.broker);
        if (!type) {
            io.err << fmt::format("Unknown broker type '{}' (expected: dxtrade, ibkr)\n", *line.broker);
            return 1;
        }
        config->broker.broker_type = *type;
    }
    io.err << fmt::format("Connecting to {} ({})...\n", config->broker.base_url,
                          debug_name(config->broker.broker_type));
    io.err.flush();

    auto session = connect(config->broker.broker_type, *config);
    if (!session) {
        io.err << fmt::format("Connection failed: {}\n", session.error().display());
        return 1;
    }
    return run_command(line.command, std::move(*session), io, waits);
}

}  // namespace corvax::cli

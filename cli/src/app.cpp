#include "app.hpp"

#include <ostream>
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
    int (*run)(const Command&, BrokerSession&, Io, const Waits&, const Trading&);
};

/// A view that prints from the connect-time state, as text or as its JSON document.
template <void (*Print)(const AppState&, std::ostream&), OJson (*Document)(const AppState&)>
int view(const Command&, BrokerSession& s, Io io, const Waits&, const Trading&) {
    if (io.json) return write_json(io, Document(s.state));
    Print(s.state, io.out);
    return 0;
}

int probe_history(const Command&, BrokerSession& s, Io io, const Waits& w, const Trading&) {
    return run_probe_history(s, io, w);
}
int order_history(const Command& c, BrokerSession& s, Io io, const Waits& w, const Trading&) {
    return run_order_history(std::get<cmd::OrderHistory>(c), s, io, w);
}
int lookup(const Command& c, BrokerSession& s, Io io, const Waits&, const Trading&) {
    return run_lookup(std::get<cmd::Lookup>(c), s, io);
}
int locate(const Command& c, BrokerSession& s, Io io, const Waits& w, const Trading&) {
    return run_locate(std::get<cmd::Locate>(c), s, io, w);
}

int order(const Command& c, BrokerSession& s, Io io, const Waits& w, const Trading& t) {
    return run_order(std::get<cmd::Order>(c), s, io, w, t);
}
int close_position_command(const Command& c, BrokerSession& s, Io io, const Waits& w, const Trading& t) {
    return run_close(std::get<cmd::Close>(c), s, io, w, t);
}

/// Doctor never gets a session: `run` sends it off before connecting.
int doctor_in_session(const Command&, BrokerSession&, Io io, const Waits&, const Trading&) {
    io.err << "doctor runs without connecting; start it through run()\n";
    return 1;
}

/// Indexed by the position of the command in `Command`.
constexpr CommandEntry kCommands[] = {
    {"status", view<print_status, status_json>},
    {"positions", view<print_positions, positions_json>},
    {"orders", view<print_orders, orders_json>},
    {"accounts", view<print_accounts, accounts_json>},
    {"probe-history", probe_history},
    {"order-history", order_history},
    {"lookup", lookup},
    {"locate", locate},
    {"doctor", doctor_in_session},
    {"order", order},
    {"close", close_position_command},
};
static_assert(std::size(kCommands) == std::variant_size_v<Command>);

}  // namespace

int run_command(const Command& command, BrokerSession session, Io io, const Waits& waits,
                const Trading& trading) {
    return kCommands[command.index()].run(command, session, io, waits, trading);
}

int run(const CommandLine& line, const Connector& connect, Io io, const Waits& waits, Trading trading) {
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
    trading.risk = config->risk;
    return run_command(line.command, std::move(*session), io, waits, trading);
}

}  // namespace corvax::cli

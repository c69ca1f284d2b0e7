#include "app.hpp"

#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "commands.hpp"
#include "corvax/backend.hpp"
#include "doctor.hpp"
#include "json_output.hpp"
#include "views.hpp"

namespace corvax::cli {

namespace {

/// A body that runs before any configuration is loaded.
using RunsBeforeConfig = int (*)(const CommandLine&, Io);
/// A body that runs on the loaded configuration, without connecting.
using RunsAfterConfig = int (*)(const Command&, const Config&, Io);
/// A body that runs on a connected session.
using RunsConnected = int (*)(const Command&, BrokerSession&, Io, const Waits&, const Trading&);

/// One row of the command table: the command's name, what it needs of the broker (a
/// capability, or nothing) and its body, whose type says when it runs.
struct CommandRow {
    std::string_view name;
    std::optional<Capability> needs;
    std::variant<RunsBeforeConfig, RunsAfterConfig, RunsConnected> body;
};

constexpr std::optional<Capability> kNothing = std::nullopt;

/// Adapts a command's own body to the row type of a connected command.
template <class C, int (*Body)(const C&, BrokerSession&, Io, const Waits&)>
constexpr RunsConnected connected = [](const Command& c, BrokerSession& s, Io io, const Waits& w,
                                       const Trading&) { return Body(std::get<C>(c), s, io, w); };

/// The same for a command that trades: its body also gets the limits, the log and the user.
template <class C, int (*Body)(const C&, BrokerSession&, Io, const Waits&, const Trading&)>
constexpr RunsConnected trades = [](const Command& c, BrokerSession& s, Io io, const Waits& w,
                                    const Trading& t) { return Body(std::get<C>(c), s, io, w, t); };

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
int view(const Command&, BrokerSession& s, Io io, const Waits&, const Trading&) {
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

/// Indexed by the position of the command in `Command`.
constexpr CommandRow kCommands[] = {
    {"status", kNothing, RunsConnected{view<print_status, status_json, status_parts>}},
    {"positions", kNothing, RunsConnected{view<print_positions, positions_json, positions_parts>}},
    {"orders", kNothing, RunsConnected{view<print_orders, orders_json, orders_parts>}},
    {"accounts", kNothing, RunsConnected{view<print_accounts, accounts_json>}},
    {"probe-history", Capability::OrderHistory, connected<cmd::ProbeHistory, run_probe_history>},
    {"order-history", Capability::OrderHistory, connected<cmd::OrderHistory, run_order_history>},
    {"lookup", kNothing, connected<cmd::Lookup, run_lookup>},
    {"locate", Capability::ShortLocates, connected<cmd::Locate, run_locate>},
    {"doctor", kNothing, RunsBeforeConfig{run_doctor}},
    {"quote", Capability::MarketData, connected<cmd::Quote, run_quote>},
    {"watch", Capability::MarketData, connected<cmd::Watch, run_watch>},
    {"order", Capability::OrderEntry, trades<cmd::Order, run_order>},
    {"close", Capability::OrderEntry, trades<cmd::Close, run_close>},
};
static_assert(std::size(kCommands) == std::variant_size_v<Command>);

template <class T>
struct is_variant : std::false_type {};
template <class... Ts>
struct is_variant<std::variant<Ts...>> : std::true_type {};

/// The configuration with the --broker override applied, or 1 after its one line.
std::optional<Config> load_config(const CommandLine& line, Io io) {
    auto config = Config::load(line.config_path);
    if (!config) {
        io.err << fmt::format("Error loading config: {}\n", config.error().display());
        return std::nullopt;
    }
    if (line.broker) {
        auto type = parse_broker_type(*line.broker);
        if (!type) {
            std::string names;
            for (const BackendDescriptor& b : backends())
                names += (names.empty() ? "" : ", ") + std::string(b.name);
            io.err << fmt::format("Unknown broker type '{}' (expected: {})\n", *line.broker, names);
            return std::nullopt;
        }
        config->broker.broker_type = *type;
    }
    return std::move(*config);
}

}  // namespace

Result<BrokerSession> connect_backend(BrokerType type, const Config& config) {
    return backend(type).connect(config);
}

std::string command_name(const Command& command) {
    return std::visit(
        [&command](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (is_variant<C>::value)
                return std::string(std::visit([](const auto& nested) { return nested.kName; }, c));
            else
                return std::string(kCommands[command.index()].name);
        },
        command);
}

int run_command(const Command& command, BrokerSession session, Io io, const Waits& waits,
                const Trading& trading) {
    const auto* body = std::get_if<RunsConnected>(&kCommands[command.index()].body);
    if (body == nullptr) {
        io.err << fmt::format("{} does not run on a connected session\n", command_name(command));
        return 1;
    }
    return (*body)(command, session, io, waits, trading);
}

int run(const CommandLine& line, const Connector& connect, Io io, const Waits& waits, Trading trading) {
    io.json = line.json;
    const CommandRow& row = kCommands[line.command.index()];
    if (const auto* body = std::get_if<RunsBeforeConfig>(&row.body)) return (*body)(line, io);

    auto config = load_config(line, io);
    if (!config) return 1;
    const BackendDescriptor& broker = backend(config->broker.broker_type);
    if (row.needs && !broker.capabilities.has(*row.needs)) {
        io.err << fmt::format("{} is not supported by the {} back end\n", command_name(line.command),
                              broker.name);
        return 1;
    }
    if (const auto* body = std::get_if<RunsAfterConfig>(&row.body)) return (*body)(line.command, *config, io);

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

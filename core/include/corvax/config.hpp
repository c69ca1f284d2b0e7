#pragma once
/// The configuration file: one TOML file read once at start-up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvax/error.hpp"
#include "corvax/risk.hpp"

namespace corvax {

enum class BrokerType { Dxtrade, Ibkr };

/// "Dxtrade" or "Ibkr" (the debug names shown in the connecting line).
std::string_view debug_name(BrokerType type);
/// "dxtrade" or "ibkr" (the file's spelling).
std::string_view config_name(BrokerType type);
/// Exactly "dxtrade" or "ibkr" (case-sensitive); anything else is absent.
std::optional<BrokerType> parse_broker_type(std::string_view text);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    /// Legacy plain-text credentials; always absent after `Config::load` (moved to the keyring).
    std::optional<std::string> username;
    std::optional<std::string> password;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    /// The symbols the interactive front end watches when none are given on its command line.
    std::vector<std::string> watchlist;
    /// A hotkey order whose notional is above this asks for a second key press; absent: none asks.
    std::optional<double> confirm_notional;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;

    friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

/// The six built-in key bindings used when the file has no "hotkeys".
std::vector<HotkeyBinding> default_hotkeys();

/// $HOME/.config/corvax/config.toml, or the Config error "Cannot determine home directory".
Result<std::string> default_config_path();

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    RiskLimits risk;  ///< the `[risk]` table: order limits checked before anything is sent
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    /// Loads `path` (or the default path), then moves plain-text credentials into the
    /// keyring and rewrites the file without them. Every failure is a `Config` error.
    static Result<Config> load(std::optional<std::string> path);
};

/// Reads and parses the file at `path` as `Config::load` does, but moves nothing: legacy
/// plain-text credentials stay in the returned value and the file is left alone.
Result<Config> read_config(const std::string& path);

/// Parses TOML text into a Config without any credential migration; `path` only names
/// the file in error texts ("Failed to parse {path}: ...").
Result<Config> parse_config(std::string_view text, std::string_view path);

/// Serialises a Config as TOML: every field in table order with defaults filled in,
/// "theme" first, absent optionals left out, credentials never written.
std::string config_to_toml(const Config& config);

}  // namespace corvax

/*
 * Serialises a Config back to TOML text. It builds a tree with theme first, then the broker,
 * account and tui tables, an optional risk table, and the hotkeys array, then formats it with the
 * TOML writer. Optional fields appear only when set. broker username and password are never
 * written, which lets credential migration rewrite the file without them.
 */
#include <sstream>

#include "corvax/config.hpp"
#include "toml_value.hpp"

namespace corvax {

std::string config_to_toml(const Config& config) {
    TomlValue root(TomlValue::table_type{});
    // A top-level value must come before the first table header.
    if (config.theme) root["theme"] = *config.theme;

    TomlValue broker(TomlValue::table_type{});
    // Uses the same spelling that parse_broker_type accepts, so the output reads back.
    broker["broker_type"] = std::string(config_name(config.broker.broker_type));
    broker["base_url"] = config.broker.base_url;
    if (config.broker.gateway_address) broker["gateway_address"] = *config.broker.gateway_address;
    // Widened to 64 bits, the TOML integer type.
    if (config.broker.client_id) broker["client_id"] = static_cast<std::int64_t>(*config.broker.client_id);
    root["broker"] = std::move(broker);

    TomlValue account(TomlValue::table_type{});
    if (config.account.id) account["id"] = *config.account.id;
    account["allow_live"] = config.account.allow_live;
    root["account"] = std::move(account);

    TomlValue tui(TomlValue::table_type{});
    tui["refresh_ms"] = static_cast<std::int64_t>(config.tui.refresh_ms);
    if (config.tui.debug_log) tui["debug_log"] = *config.tui.debug_log;
    if (!config.tui.watchlist.empty()) {
        TomlValue list(TomlValue::array_type{});
        for (const std::string& symbol : config.tui.watchlist) list.push_back(symbol);
        tui["watchlist"] = std::move(list);
    }
    if (config.tui.confirm_notional) tui["confirm_notional"] = *config.tui.confirm_notional;
    root["tui"] = std::move(tui);
    // The whole `[risk]` table is left out when config.risk.any() is false.
    if (config.risk.any()) {
        TomlValue risk(TomlValue::table_type{});
        if (config.risk.max_quantity) risk["max_quantity"] = *config.risk.max_quantity;
        if (config.risk.max_notional) risk["max_notional"] = *config.risk.max_notional;
        if (config.risk.price_collar_percent)
            risk["price_collar_percent"] = *config.risk.price_collar_percent;
        root["risk"] = std::move(risk);
    }

    // Always written, even as an empty array, so reading the file back replaces any existing list.
    TomlValue hotkeys(TomlValue::array_type{});
    for (const auto& h : config.hotkeys) {
        TomlValue entry(TomlValue::table_type{});
        entry["key"] = h.key;
        entry["action"] = h.action;
        if (h.quantity) entry["quantity"] = *h.quantity;
        if (h.price_offset) entry["price_offset"] = *h.price_offset;
        hotkeys.push_back(std::move(entry));
    }
    root["hotkeys"] = std::move(hotkeys);

    std::string text = toml::format(root, 0);
    // The writer may open with blank lines and close with two newlines: keep one.
    const auto first = text.find_first_not_of('\n');
    // Output made only of newlines becomes empty.
    text.erase(0, first == std::string::npos ? text.size() : first);
    // For example, "a = 1\n\n" is trimmed to "a = 1\n".
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.pop_back();
    return text;
}

}  // namespace corvax

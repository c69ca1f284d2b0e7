/*
 * Checks the configuration file for the doctor command, recording each step in the "config" area.
 * In order, it finds the file, inspects its permission bits, loads it, looks for leftover
 * plain-text credentials, settles the broker type (optionally from --broker), then checks the base
 * URL for dxtrade and the risk limits. A failure that makes later steps meaningless returns the
 * checks so far without a configuration. On success the report also carries the parsed
 * configuration, with username and password wiped and cleared.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include "corvax/credentials.hpp"
#include "corvax/doctor.hpp"
#include "corvax/peer_text.hpp"
#include "doctor/checks.hpp"
#include "doctor/net_probe.hpp"

namespace corvax::doctor {
namespace {

constexpr std::string_view kMoveCredentialsHint =
    "Run any command once while the keyring is available: it moves them into the keyring and rewrites the "
    "file "
    "without them. Or delete both lines and store the values with secret-tool (see README).";

void check_permissions(Recorder& r, const std::string& path) {
    struct stat st {};
    // A stat failure records nothing here, because the load step below reports a missing file.
    if (::stat(path.c_str(), &st) != 0) return;  // the load check reports a missing file
    // These are the group and other bits. For example, 0640 is group-readable and takes the first
    // branch, 0620 is only group-writable and takes the second, and 0600 is ok.
    const mode_t others = st.st_mode & (S_IRWXG | S_IRWXO);
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        r.warn("permissions", fmt::format("mode {:04o}: other users can read the file", st.st_mode & 07777),
               fmt::format("chmod 600 {}", peer_text(path)));
    } else if (others != 0) {
        r.warn("permissions",
               fmt::format("mode {:04o}: other users have access to the file", st.st_mode & 07777),
               fmt::format("chmod 600 {}", peer_text(path)));
    } else {
        // Masking with 07777 drops the file-type bits, so a regular file shows as "mode 0600".
        r.ok("permissions", fmt::format("mode {:04o}", st.st_mode & 07777));
    }
}

void check_base_url(Recorder& r, const Config& config) {
    // An unparsable URL fails, while a plain-HTTP one only warns.
    auto url = parse_base_url(config.broker.base_url);
    if (!url) {
        r.fail("base URL", fmt::format("{}: {}", peer_text(config.broker.base_url), url.error()),
               "Set base_url in [broker] to the platform's address, e.g. \"https://trade.example.com\".");
    } else if (!url->tls) {
        r.warn("base URL",
               fmt::format("{} is not HTTPS: the password would cross the network unencrypted",
                           peer_text(config.broker.base_url)),
               "Use the platform's https:// address in base_url.");
    } else {
        r.ok("base URL", peer_text(config.broker.base_url));
    }
}

/// The order limits of `[risk]`: which are set, or a warning that none is.
void check_risk_limits(Recorder& r, const RiskLimits& risk) {
    std::string set;
    // Each set limit is rendered as key=value, joined by commas. For example, with only
    // max_quantity 10 and price_collar_percent 5 set, the result is "max_quantity=10,
    // price_collar_percent=5".
    for (const auto& [key, value] :
         {std::pair{"max_quantity", risk.max_quantity}, std::pair{"max_notional", risk.max_notional},
          std::pair{"price_collar_percent", risk.price_collar_percent}}) {
        if (value) set += fmt::format("{}{}={}", set.empty() ? "" : ", ", key, *value);
    }
    if (set.empty()) {
        r.warn("risk limits", "none set: orders are checked against the instrument's increments only",
               "Add a [risk] table with max_quantity, max_notional and price_collar_percent (see "
               "config.example.toml).");
    } else {
        r.ok("risk limits", set);
    }
}

}  // namespace

ConfigReport check_config(const std::optional<std::string>& path,
                          const std::optional<std::string>& broker_override) {
    Recorder r("config");
    ConfigReport report;
    std::string file;
    if (path) {
        file = *path;
    } else {
        // Without --config the default path is used. If even that cannot be formed, the run stops
        // with this single failure.
        auto def = default_config_path();
        if (!def) {
            r.fail("file", def.error().text(), "Set HOME, or name the file with --config PATH.");
            report.checks = r.take();
            return report;
        }
        file = std::move(*def);
    }
    r.ok("file", peer_text(file));
    check_permissions(r, file);

    auto config = read_config(file);
    if (!config) {
        // stat tells a missing file from one that exists but does not load, and that choice
        // decides the hint.
        struct stat st {};
        const bool missing = ::stat(file.c_str(), &st) != 0;
        r.fail("loads", peer_text(config.error().text()),
               missing ? fmt::format("Copy config.example.toml to {} and fill in [broker].", peer_text(file))
                       : std::string(
                             "Fix the file where the message points; config.example.toml shows every key."));
        report.checks = r.take();
        return report;
    }
    r.ok("loads");

    // Only the presence of the keys matters for the check.
    const bool legacy_user = config->broker.username.has_value();
    const bool legacy_pass = config->broker.password.has_value();
    // Only the key names are shown; the values are wiped with the configuration below.
    if (legacy_user || legacy_pass) {
        const char* which = legacy_user && legacy_pass ? "\"username\" and \"password\" are"
                            : legacy_user              ? "\"username\" is"
                                                       : "\"password\" is";
        r.warn("legacy credentials", fmt::format("{} still in the file in plain text", which),
               std::string(kMoveCredentialsHint));
    } else {
        r.ok("legacy credentials", "none in the file");
    }
    // wipe runs while the values still exist, before the optionals are reset. This way the
    // configuration put into the report never carries them.
    if (config->broker.username) wipe(*config->broker.username);
    if (config->broker.password) wipe(*config->broker.password);
    config->broker.username.reset();
    config->broker.password.reset();

    // --broker overrides the file's broker_type in the returned configuration. An unknown name
    // stops the run with a failure.
    if (broker_override) {
        auto type = parse_broker_type(*broker_override);
        if (!type) {
            r.fail("broker", fmt::format("--broker {}: unknown broker type", peer_text(*broker_override)),
                   "Use --broker dxtrade or --broker ibkr.");
            report.checks = r.take();
            return report;
        }
        config->broker.broker_type = *type;
        r.ok("broker", fmt::format("{} (from --broker)", config_name(*type)));
    } else {
        r.ok("broker", std::string(config_name(config->broker.broker_type)));
    }
    // The base URL is only checked for dxtrade, while the risk limits are checked for every
    // broker.
    if (config->broker.broker_type == BrokerType::Dxtrade) check_base_url(r, *config);
    check_risk_limits(r, config->risk);

    report.checks = r.take();
    // Only this path fills report.config; every early return leaves it as it was
    // default-constructed.
    report.config = std::move(*config);
    return report;
}

}  // namespace corvax::doctor

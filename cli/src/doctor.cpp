/*
 * Runs the doctor checks and prints them as aligned text or as one JSON document. The
 * configuration check comes first. Its loaded configuration, if any, picks the broker back end,
 * which decides whether the keyring is checked and adds its own checks. The exit status comes from
 * doctor::all_passed over the same list that was printed.
 */
#include "doctor.hpp"

#include <ostream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvax/backend.hpp"
#include "corvax/doctor.hpp"

namespace corvax::cli {
namespace {

std::vector<doctor::Check> run_checks(const std::optional<std::string>& config_path,
                                      const std::optional<std::string>& broker) {
    auto report = doctor::check_config(config_path, broker);
    std::vector<doctor::Check> checks = std::move(report.checks);
    // Each added check is moved onto the end, so the report keeps the order config, keyring, back
    // end.
    auto append = [&checks](std::vector<doctor::Check> more) {
        for (auto& c : more) checks.push_back(std::move(c));
    };
    // Without a configuration the keyring is still worth checking; with one, only when the
    // back end reads it.
    if (!report.config) {
        append(doctor::check_keyring());
        return checks;
    }
    const BackendDescriptor& broker_backend = backend(report.config->broker.broker_type);
    if (broker_backend.needs_keyring) append(doctor::check_keyring());
    append(broker_backend.doctor_checks(*report.config, doctor::Limits{}));
    return checks;
}

void print_text(const std::vector<doctor::Check>& checks, std::ostream& out) {
    // Counts are indexed by the verdict's integer value; the summary reads index 0 as ok, 1 as
    // warn and 2 as FAIL.
    int counts[3] = {0, 0, 0};
    for (const auto& c : checks) {
        ++counts[static_cast<int>(c.verdict)];
        std::string line = fmt::format("{:<4}  {} {}", doctor::verdict_word(c.verdict), c.area, c.name);
        if (!c.detail.empty()) line += fmt::format(": {}", c.detail);
        out << line << '\n';
        // A hint is shown only for a check that did not pass.
        if (!c.hint.empty() && c.verdict != doctor::Verdict::Ok)
            out << fmt::format("      fix: {}\n", c.hint);
    }
    out << fmt::format("{} ok, {} warn, {} FAIL\n", counts[0], counts[1], counts[2]);
}

void print_json(const std::vector<doctor::Check>& checks, std::ostream& out) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : checks) {
        nlohmann::ordered_json item;
        item["area"] = c.area;
        item["name"] = c.name;
        item["verdict"] = std::string(doctor::verdict_key(c.verdict));
        item["detail"] = c.detail;
        // An empty hint becomes JSON null rather than an empty string.
        item["hint"] = c.hint.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(c.hint);
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json doc;
    doc["ok"] = doctor::all_passed(checks);
    doc["checks"] = std::move(list);
    // The replace handler swaps invalid UTF-8 in check texts for a replacement character instead
    // of throwing during dump.
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace

int run_doctor(const CommandLine& line, Io io) {
    const auto checks = run_checks(line.config_path, line.broker);
    if (io.json)
        print_json(checks, io.out);
    else
        print_text(checks, io.out);
    return doctor::all_passed(checks) ? 0 : 1;
}

}  // namespace corvax::cli

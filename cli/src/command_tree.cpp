/*
 * Turns a CLI11 App into the plain CommandNode tree. describe_app walks the options and
 * subcommands that carry a group, and describe_option reads each option's names, value name,
 * required and repeat settings and then looks at its checks. The checks also carry data to the
 * tree: file_name marks a value as a file by the check's name, and suggests writes a value set
 * into the check's description, which set_members reads back in the same "{a,b}" form CLI11 uses
 * for its own set checks. Both accept every value.
 */
#include "command_tree.hpp"

#include <CLI/CLI.hpp>

namespace corvax::cli {

namespace {

constexpr const char* kFileCheck = "FILE";

/// The members of a set as CLI11 describes it: "{a,b}" for a set, "{a->x,b->y}" for a map
/// and "value in {a->x,b->y} OR {x,y}" for a checked map, whose first set holds the keys.
std::vector<std::string> set_members(const std::string& description) {
    std::vector<std::string> out;
    const auto open = description.find('{');
    // With no '{' the close position stays npos and the result is empty. Only the first braces
    // count: "value in {a->x,b->y} OR {x,y}" gives the inner text "a->x,b->y" and so the keys a
    // and b.
    const auto close = open == std::string::npos ? open : description.find('}', open);
    if (close == std::string::npos) return out;
    const std::string inner = description.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    // The `<=` reads the item after the last comma; "{}" gives one empty item, which is dropped,
    // so the result is empty.
    while (start <= inner.size()) {
        std::size_t end = inner.find(',', start);
        if (end == std::string::npos) end = inner.size();
        std::string item = inner.substr(start, end - start);
        if (const auto arrow = item.find("->"); arrow != std::string::npos) item.resize(arrow);
        if (!item.empty()) out.push_back(std::move(item));
        start = end + 1;
    }
    return out;
}

/// The checks of `opt`; CLI11 tells how many there are only by throwing past the last.
std::vector<const CLI::Validator*> validators(CLI::Option& opt) {
    std::vector<const CLI::Validator*> out;
    try {
        // The loop ends only when get_validator throws OptionNotFound past the last index.
        for (int i = 0;; ++i) out.push_back(opt.get_validator(i));
    } catch (const CLI::OptionNotFound&) {
    }
    return out;
}

OptionNode describe_option(CLI::Option& opt) {
    OptionNode node;
    for (const auto& s : opt.get_snames()) node.names.push_back("-" + s);
    for (const auto& l : opt.get_lnames()) node.names.push_back("--" + l);
    node.description = opt.get_description();
    node.required = opt.get_required();
    // A flag is a named option whose type takes no value; it gets no value name and never repeats.
    const bool flag = opt.nonpositional() && opt.get_type_size_max() == 0;
    node.repeats = !flag && opt.get_expected_max() > 1;
    if (!flag) {
        // A positional shows its own name; a named option shows its option text, or else its type
        // name cut at the first ':'.
        if (!opt.nonpositional())
            node.value_name = opt.get_name();
        else if (!opt.get_option_text().empty())
            node.value_name = opt.get_option_text();
        else
            node.value_name = opt.get_type_name().substr(0, opt.get_type_name().find(':'));
    }
    for (const CLI::Validator* check : validators(opt)) {
        if (check->get_name() == kFileCheck) node.file = true;
        auto members = set_members(check->get_description());
        // When several checks list a set, the last one read wins.
        if (!members.empty()) node.values = std::move(members);
    }
    return node;
}

}  // namespace

CommandNode describe_app(CLI::App& app) {
    CommandNode node;
    node.name = app.get_name();
    node.description = app.get_description();
    for (CLI::Option* opt : app.get_options()) {
        // Options with an empty group are hidden from help, so the tree leaves them out.
        if (opt->get_group().empty()) continue;
        (opt->nonpositional() ? node.options : node.positionals).push_back(describe_option(*opt));
    }
    for (CLI::App* sub : app.get_subcommands([](CLI::App* a) { return !a->get_group().empty(); }))
        node.commands.push_back(describe_app(*sub));
    return node;
}

CLI::Validator suggests(std::vector<std::string> values) {
    std::string description = "{";
    // The description starts as "{", so a comma goes in only from the second value on:
    // {"day","gtc"} gives "{day,gtc}".
    for (const auto& v : values) description += (description.size() > 1 ? "," : "") + v;
    description += "}";
    CLI::Validator check([](const std::string&) { return std::string{}; }, description, "suggests");
    return check;
}

CLI::Validator file_name() {
    return CLI::Validator([](const std::string&) { return std::string{}; }, kFileCheck, kFileCheck);
}

}  // namespace corvax::cli

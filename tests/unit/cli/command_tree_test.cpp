/*
 * Builds small CLI11 apps and checks the CommandNode tree that describe_app derives from them.
 * Options, flags and subcommands placed in the empty group are hidden and must not appear.
 * Validators decide what a node reports: a file_name check sets the file flag, and IsMember, a
 * CheckedTransformer map or suggests supply the value list. Nested subcommands keep the order in
 * which they were added, and a vector-bound positional is marked as repeating. A second test
 * checks that suggests never rejects a value.
 */
#include "command_tree.hpp"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace corvax::cli {
namespace {

// Finds a named option by its last name (the long form when both are given, e.g. "--config" for
// "-c,--config"); positionals have no names and are found by value_name. Returns nullptr when
// absent.
const OptionNode* find(const std::vector<OptionNode>& nodes, const std::string& name) {
    for (const auto& s : nodes)
        if ((s.names.empty() ? s.value_name : s.names.back()) == name) return &s;
    return nullptr;
}

// A command added the way the trading commands are: nested, with a checked value set.
TEST(CommandTree, DescribesValueSetsFilesAndNestingAndLeavesHiddenPartsOut) {
    CLI::App app{"Test program", "prog"};
    std::string tif, side, config, secret, id;
    std::vector<std::string> symbols;
    bool json = false;
    // The file_name() check is what makes describe_app mark this option as taking a file.
    app.add_option("-c,--config", config, "Config")->option_text("CONFIG")->check(file_name());
    app.add_flag("--json", json, "JSON");
    // An empty group hides the option in CLI11's help, and describe_app leaves it out as well.
    app.add_option("--secret", secret, "Hidden")->group("");
    CLI::App* order = app.add_subcommand("order", "Orders");
    CLI::App* buy = order->add_subcommand("buy", "Buy");
    // Each of the three options gives its values a different way (member set, map, suggestions);
    // the cases below check that each way yields a value list.
    buy->add_option("--tif", tif, "Time in force")->check(CLI::IsMember({"day", "gtc", "ioc", "fok"}));
    buy->add_option("--side", side, "Side")
        ->check(CLI::CheckedTransformer(std::map<std::string, int>{{"b", 1}, {"s", 2}}));
    buy->add_option("--hint", side, "Hint")->option_text("HINT")->check(suggests({"x", "y"}));
    buy->add_option("SYMBOLS", symbols, "Symbols")->required();
    app.add_subcommand("internal", "Hidden")->group("");
    order->add_subcommand("cancel", "Cancel")->add_option("ID", id, "Order id");

    const CommandNode tree = describe_app(app);
    EXPECT_EQ(tree.name, "prog");
    // Only "order" remains, because "internal" sits in the empty group like "--secret".
    ASSERT_EQ(tree.commands.size(), 1u);  // "internal" is hidden
    EXPECT_EQ(find(tree.options, "--secret"), nullptr);

    const OptionNode* config_opt = find(tree.options, "--config");
    ASSERT_NE(config_opt, nullptr);
    EXPECT_EQ(config_opt->names, (std::vector<std::string>{"-c", "--config"}));
    EXPECT_EQ(config_opt->value_name, "CONFIG");
    EXPECT_TRUE(config_opt->file);
    const OptionNode* json_opt = find(tree.options, "--json");
    ASSERT_NE(json_opt, nullptr);
    EXPECT_EQ(json_opt->value_name, "");  // a flag takes no value
    EXPECT_FALSE(json_opt->file);

    const CommandNode& order_node = tree.commands[0];
    // The subcommands of "order" come out in the order added: buy first, then cancel.
    ASSERT_EQ(order_node.commands.size(), 2u);
    const CommandNode& buy_node = order_node.commands[0];
    EXPECT_EQ(buy_node.name, "buy");
    EXPECT_EQ(order_node.commands[1].positionals.at(0).value_name, "ID");

    const struct {
        const char* name;
        std::vector<std::string> values;
    } cases[] = {
        {"--tif", {"day", "gtc", "ioc", "fok"}},
        {"--side", {"b", "s"}},  // a map offers its keys
        {"--hint", {"x", "y"}},
    };
    for (const auto& c : cases) {
        const OptionNode* opt = find(buy_node.options, c.name);
        ASSERT_NE(opt, nullptr) << c.name;
        EXPECT_EQ(opt->values, c.values) << c.name;
        EXPECT_FALSE(opt->file) << c.name;
    }
    const OptionNode* symbols_node = find(buy_node.positionals, "SYMBOLS");
    ASSERT_NE(symbols_node, nullptr);
    EXPECT_TRUE(symbols_node->required);
    // Binding to a vector lets the positional take several values, which the tree reports as
    // repeats.
    EXPECT_TRUE(symbols_node->repeats);
}

// suggests offers values for completion only: "IBKR" is neither in the list nor in its case, and
// it is still accepted and stored unchanged.
TEST(CommandTree, SuggestionsAcceptEveryValue) {
    CLI::App app{"Test program", "prog"};
    std::string broker;
    app.add_option("--broker", broker)->check(suggests({"dxtrade", "ibkr"}));
    const char* argv[] = {"prog", "--broker", "IBKR"};
    EXPECT_NO_THROW(app.parse(3, argv));
    EXPECT_EQ(broker, "IBKR");
}

}  // namespace
}  // namespace corvax::cli

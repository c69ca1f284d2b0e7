// The command table's dispatch: names, capability refusals before connecting, and the
// stage each command runs at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app.hpp"
#include "corvax/backend.hpp"
#include "fake_broker.hpp"

namespace corvax::cli {
namespace {

namespace fs = std::filesystem;

/// A configuration file of the given broker type in a directory of its own.
class ConfigFile {
  public:
    explicit ConfigFile(std::string_view broker_type) {
        char tmpl[] = "/tmp/corvax-dispatch-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream(dir_ / "config.toml")
            << "[broker]\nbroker_type = \"" << broker_type << "\"\nbase_url = \"https://unused.invalid\"\n";
    }
    ~ConfigFile() { fs::remove_all(dir_); }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;
    std::string path() const { return (dir_ / "config.toml").string(); }

  private:
    fs::path dir_;
};

/// Runs `command` on `broker_type`; counts connects, which hand out a fake session.
struct Dispatch {
    int connects = 0;
    std::ostringstream out, err;

    int run(std::string_view broker_type, Command command, std::optional<std::string> broker = std::nullopt) {
        ConfigFile file(broker_type);
        CommandLine line{file.path(), std::move(broker), false, std::move(command)};
        auto connector = [this](BrokerType, const Config&) -> Result<BrokerSession> {
            ++connects;
            auto [tx, rx] = make_channel<BrokerEvent>();
            BrokerSession session;
            session.handle = std::make_shared<testing::FakeHandle>();
            session.streamer = std::make_unique<testing::FakeStreamer>(std::move(rx));
            return session;
        };
        return cli::run(line, connector, Io{out, err});
    }
};

TEST(Dispatch, CommandNamesNameTheNestedCommand) {
    EXPECT_EQ(command_name(cmd::Status{}), "status");
    EXPECT_EQ(command_name(cmd::OrderHistory{}), "order-history");
    EXPECT_EQ(command_name(cmd::Locate{cmd::LocateAccept{"L1"}}), "locate accept");
    EXPECT_EQ(command_name(cmd::Doctor{}), "doctor");
}

TEST(Dispatch, CommandsTheBackEndCannotServeAreRefusedBeforeConnecting) {
    const std::pair<Command, std::string> cases[] = {
        {cmd::Locate{cmd::LocateList{}}, "locate list is not supported by the ibkr back end\n"},
        {cmd::Locate{cmd::LocateRequest{"AAPL", 5, std::nullopt}},
         "locate request is not supported by the ibkr back end\n"},
        {cmd::Locate{cmd::LocateDestinations{}},
         "locate destinations is not supported by the ibkr back end\n"},
    };
    for (const auto& [command, line] : cases) {
        Dispatch d;
        EXPECT_EQ(d.run("ibkr", command), 1);
        EXPECT_EQ(d.err.str(), line);
        EXPECT_EQ(d.out.str(), "");
        EXPECT_EQ(d.connects, 0);
    }
    Dispatch overridden;  // the --broker override is what counts
    EXPECT_EQ(overridden.run("dxtrade", cmd::Locate{cmd::LocateList{}}, "ibkr"), 1);
    EXPECT_EQ(overridden.connects, 0);
}

TEST(Dispatch, ServedCommandsConnectOnceAndRun) {
    Dispatch locate;
    EXPECT_EQ(locate.run("dxtrade", cmd::Locate{cmd::LocateList{}}), 0);
    EXPECT_EQ(locate.connects, 1);
    EXPECT_EQ(locate.out.str(), "No short locate requests.\n");

    Dispatch view;
    EXPECT_EQ(view.run("ibkr", cmd::Accounts{}), 0);
    EXPECT_EQ(view.connects, 1);
    EXPECT_EQ(view.err.str(), "Connecting to https://unused.invalid (Ibkr)...\n");
}

// The table is indexed by type: a misplaced entry would connect the wrong back end.
TEST(Dispatch, BackEndTableIsIndexedByType) {
    ASSERT_EQ(backends().size(), 2u);
    for (const auto& b : backends()) EXPECT_EQ(&backend(b.type), &b);
}

// A handle that leaves one operation to an inherited body does not state every operation.
struct Inherits : testing::FakeHandle {};
static_assert(!StatesEveryOperation<Inherits>);
static_assert(StatesEveryOperation<testing::FakeHandle>);

}  // namespace
}  // namespace corvax::cli

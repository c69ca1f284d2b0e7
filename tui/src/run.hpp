#pragma once
/// The two ways the front end runs: on a terminal, or headless from a script.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "corvax/broker.hpp"
#include "corvax/config.hpp"
#include "script.hpp"
#include "terminal.hpp"

namespace corvax::tui {

/// The connect, run on a thread of its own so the screen stays live while it blocks.
/// The thread owns a copy of the configuration and ends when the connect returns.
class ConnectJob {
  public:
    ConnectJob(BrokerType type, Config config);
    /// The connect's outcome once it is there (then never again).
    std::optional<Result<BrokerSession>> poll();

  private:
    std::optional<Receiver<Result<BrokerSession>>> result_;
};

/// How a run ended.
struct RunEnd {
    int status = 0;                     ///< exit status when no signal ended it
    int signal = 0;                     ///< the signal that ended it, 0 for none
    std::optional<Error> connect_fail;  ///< the connect's failure, when that ended it
    std::optional<std::string> error;   ///< a failure of the run itself (already a whole line)
};

/// Runs on `terminal` until quit, a signal or a failed connect; frames every `refresh`.
RunEnd run_terminal(App& app, ConnectJob& connect, Terminal& terminal, std::chrono::milliseconds refresh);

/// Runs `steps`, writing dumps into `dump_dir`.
RunEnd run_script(App& app, ConnectJob& connect, const std::vector<ScriptStep>& steps,
                  const std::string& dump_dir);

/// Wall clock in epoch milliseconds.
std::int64_t now_ms();

}  // namespace corvax::tui

/*
 * Runs the front end's two loops, both of them built on pump. pump takes the connect's outcome
 * once it arrives, folds waiting events into the App, and stops the loop on a failed connect, a
 * signal or a quit. run_terminal reads keys with a short timeout and redraws only the changed
 * cells, either at the refresh pace or at once after a key or resize. run_script walks the parsed
 * steps, rendering into an off-screen grid and writing dumps through a temporary file. ConnectJob
 * runs the blocking connect on a detached thread and hands its single result back over a channel.
 */
#include "run.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "corvax/backend.hpp"
#include "corvax/peer_text.hpp"
#include "signals.hpp"

namespace corvax::tui {

namespace {

using Clock = std::chrono::steady_clock;

// Polls for the connect's outcome and folds what arrived; true while the run may go on.
bool pump(App& app, ConnectJob& connect, RunEnd& end) {
    // poll gives a value only once. A success attaches the session; a failure is shown on screen
    // and also recorded in end with status 1.
    if (auto outcome = connect.poll()) {
        if (*outcome) {
            app.attach(std::move(**outcome), now_ms());
        } else {
            app.connect_failed(outcome->error());
            end.connect_fail = outcome->error();
            end.status = 1;
            return false;
        }
    }
    // Events are absorbed on every pass, before the signal check, so what arrived is folded in
    // even on the pass that ends the run.
    app.absorb(now_ms());
    if (const int signal = pending_signal()) {
        end.signal = signal;
        return false;
    }
    // A pending signal is checked before the quit flag, so end.signal is set even when a quit
    // happened on the same pass.
    return !app.quitting();
}

Result<void> write_dump(const std::string& dir, const std::string& name, const Grid& grid) {
    const std::string path = fmt::format("{}/{}.txt", dir, name);
    // The screen is written to NAME.txt.part and then renamed over NAME.txt. A reader of the
    // directory therefore sees the old file or the whole new one, never half of it.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << grid.text();
        out.flush();
        // The stream is checked after flush, so a failed write of buffered text is caught before
        // the rename.
        if (!out) return fail(Error::io(fmt::format("Cannot write {}", peer_text(temporary, 200))));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(Error::io(fmt::format("Cannot write {}", peer_text(path, 200))));
    return {};
}

}  // namespace

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ConnectJob::ConnectJob(BrokerType type, Config config) {
    auto [tx, rx] = make_channel<Result<BrokerSession>>();
    result_.emplace(std::move(rx));
    std::thread([type, config = std::move(config), tx = std::move(tx)]() mutable {
        tx.send(backend(type).connect(config));
    }).detach();
}

// After an answer or a closed channel, result_ is reset, so every later call returns nullopt at
// once.
std::optional<Result<BrokerSession>> ConnectJob::poll() {
    if (!result_) return std::nullopt;
    auto got = result_->try_recv();
    if (got) {
        result_.reset();
        return std::move(*got);
    }
    // A channel closed without a value becomes an Io error, so the caller still receives exactly
    // one outcome.
    if (got.error() == RecvError::Closed) {
        result_.reset();
        return Result<BrokerSession>(fail(Error::io("the connect ended without an answer")));
    }
    return std::nullopt;
}

RunEnd run_terminal(App& app, ConnectJob& connect, Terminal& terminal, std::chrono::milliseconds refresh) {
    RunEnd end;
    Grid shown;
    Grid next;
    bool whole = true;
    auto next_frame = Clock::now();
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Clock::now()).count();
        // The wait for the next frame is clamped to 0..20 ms, so pump runs at least every 20 ms.
        // For example, with a frame 100 ms away the read waits 20 ms; with a frame already due it
        // does not wait.
        const Input input = terminal.read(static_cast<int>(std::clamp<std::int64_t>(wait, 0, 20)));
        bool now = false;
        // A resize forces a full clear and an immediate frame. A key also draws at once, but only
        // by changes.
        if (input.resized) whole = now = true;
        if (input.key) {
            app.on_key(*input.key);
            now = true;
        }
        if (!pump(app, connect, end)) break;
        // Without a key or a resize, frames come no more often than once per refresh.
        if (!now && Clock::now() < next_frame) continue;
        const auto [width, height] = terminal.size();
        next.reset(width, height);
        render(next, app.view(now_ms()));
        // The diff against the last shown grid sends only the changed cells. A failed draw ends
        // the run with status 1 and the error's text.
        if (auto drawn = terminal.draw(diff(shown, next), whole); !drawn) {
            end.status = 1;
            end.error = drawn.error().display();
            break;
        }
        // The drawn grid becomes the base of the next diff. next is reset before its next use, so
        // its old content does not matter.
        std::swap(shown, next);
        whole = false;
        next_frame = Clock::now() + refresh;
    }
    return end;
}

RunEnd run_script(App& app, ConnectJob& connect, const std::vector<ScriptStep>& steps,
                  const std::string& dump_dir) {
    RunEnd end;
    Grid grid(80, 24);
    // This limit applies to wait_for until a timeout step changes it.
    std::int64_t timeout_ms = 10'000;
    // Each frame renders into a fresh grid of the current size, so a size or resize step shows on
    // the next frame.
    auto frame = [&] {
        Grid next(grid.width(), grid.height());
        render(next, app.view(now_ms()));
        grid = std::move(next);
    };
    auto fail_at = [&](const ScriptStep& step, std::string why) {
        end.status = 1;
        end.error = fmt::format("script line {}: {}", step.line, why);
    };
    for (const ScriptStep& step : steps) {
        using K = ScriptStep::Kind;
        // pump runs before every step, so connect results, events and signals are seen between
        // commands and not only during waits.
        if (!pump(app, connect, end)) return end;
        switch (step.kind) {
            // Size and Resize act the same way here: both only set the grid size that later frames
            // use.
            case K::Size:
            case K::Resize:
                grid.reset(step.width, step.height);
                break;
            case K::Keys:
                for (const Key& key : step.keys) {
                    app.on_key(key);
                    // A key that quits ends the script at once, and the keys after it in the same
                    // step are not sent.
                    if (app.quitting()) return end;
                }
                break;
            case K::Timeout:
                timeout_ms = step.ms;
                break;
            case K::Wait: {
                const auto until = Clock::now() + std::chrono::milliseconds(step.ms);
                while (Clock::now() < until) {
                    if (!pump(app, connect, end)) return end;
                    // The loop polls every 5 ms, so events keep being folded in for the whole
                    // wait.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                break;
            }
            case K::WaitFor: {
                const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
                for (;;) {
                    if (!pump(app, connect, end)) return end;
                    // The text is searched on a freshly rendered frame, so it must actually reach
                    // the screen.
                    frame();
                    if (grid.text().find(step.text) != std::string::npos) break;
                    if (Clock::now() >= until) {
                        (void)write_dump(dump_dir, "timeout", grid);
                        fail_at(step, fmt::format("'{}' did not appear within {} ms",
                                                  peer_text(step.text, 80), timeout_ms));
                        return end;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                break;
            }
            case K::Dump:
                frame();
                if (auto written = write_dump(dump_dir, step.text, grid); !written) {
                    fail_at(step, written.error().display());
                    return end;
                }
                break;
            case K::Quit:
                // Quit returns before the remaining steps; reaching the end of the list does the
                // same.
                return end;
        }
    }
    return end;
}

}  // namespace corvax::tui

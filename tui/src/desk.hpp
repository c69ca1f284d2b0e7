#pragma once
/// The trading desk: sends this session's orders, cancels and closes without blocking the
/// screen, follows each to its fate and writes the audit log as corvax-cli does.
///
/// Threads: the UI thread owns the desk and everything in it. One worker thread, started by
/// `attach`, does what waits on the broker or the disk: it reads the instrument, passes the
/// risk gate, writes the intent line, sends, asks for previews and writes outcome lines. It
/// owns its receiver of jobs and an instrument cache, shares the handle (whose operations may
/// be called from any thread) and sends results back over a channel; no lock is held. It ends
/// when the desk is dropped: its job channel closes and the desk joins it (a send in flight
/// is finished first, so the handle is released before the process ends).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "corvax/broker.hpp"
#include "corvax/channel.hpp"
#include "corvax/order_audit.hpp"
#include "corvax/order_follower.hpp"
#include "corvax/risk.hpp"
#include "ui_state.hpp"

namespace corvax::tui {

using SteadyTime = std::chrono::steady_clock::time_point;

/// What a request sends.
enum class RequestKind { Order, Close, Cancel };

/// How the desk trades: the limits, where the log goes and how long a fate is awaited.
struct DeskSettings {
    RiskLimits risk;
    std::optional<std::filesystem::path> audit_log;  ///< absent: `default_audit_log_path()`
    std::chrono::milliseconds follow_wait{10'000};
};

/// One request to send, as the UI thread hands it over.
struct SendRequest {
    RequestKind kind = RequestKind::Order;
    OrderDraft order;                  ///< the order, or what the close sends (risk gate, log)
    std::optional<Position> position;  ///< Close: the position closed
    std::optional<Order> cancel;       ///< Cancel: the broker's record of the order
    std::optional<PriceQuote> quote;   ///< the quote on screen when the key was pressed
    std::string key;                   ///< the key that asked for it ("Shift+!", "ticket", "c")
    std::string account;               ///< the current account, for the audit log
};

/// The fate of a preview the ticket asked for.
struct PreviewAnswer {
    std::uint64_t id = 0;
    Result<OrderPreview> preview{OrderPreview{}};
};

class TradeDesk {
  public:
    explicit TradeDesk(DeskSettings settings);
    ~TradeDesk();
    TradeDesk(const TradeDesk&) = delete;
    TradeDesk& operator=(const TradeDesk&) = delete;

    /// Starts the worker on the session's handle.
    void attach(std::shared_ptr<BrokerHandle> handle);
    /// Whether a session is attached (nothing is sent before).
    bool attached() const { return jobs_.has_value(); }

    /// Hands `request` to the worker; the key was pressed now. Returns the request's number.
    std::uint64_t send(SendRequest request);
    /// Asks the worker for the broker's preview of `order`; the answer comes from `poll`.
    std::uint64_t preview(const OrderDraft& order);

    /// Folds one broker event into the requests being followed (before the model takes it).
    void see(const BrokerEvent& event);
    /// Takes the worker's results and the passed deadlines in; returns the notes for the
    /// message line and the preview answers.
    std::pair<std::vector<Note>, std::vector<PreviewAnswer>> poll();

    /// This session's orders and closes, oldest first, for the orders pane.
    std::vector<SessionOrderRow> rows() const;
    /// Whether the last request `key` sent has an unknown fate.
    bool unknown_from(const std::string& key) const;

    /// The worker's results (public for the worker function only).
    struct Refused {
        std::string reason;
    };
    struct Sent {
        Result<OrderAck> ack{OrderAck{}};
        SteadyTime sent_at;
        SteadyTime returned_at;
    };
    struct WorkerResult {
        std::uint64_t id = 0;
        std::variant<Refused, Sent, PreviewAnswer, Note> what;
    };
    struct SendJob {
        std::uint64_t id = 0;
        SendRequest request;
    };
    struct PreviewJob {
        std::uint64_t id = 0;
        OrderDraft order;
    };
    struct LogJob {
        nlohmann::ordered_json line;
    };
    using Job = std::variant<SendJob, PreviewJob, LogJob>;

  private:
    struct Tracked {
        std::uint64_t id = 0;
        SendRequest request;
        FollowGoal goal = FollowGoal::Accepted;
        enum class Stage { Sending, Following, Settled } stage = Stage::Sending;
        OrderOutcome outcome;
        bool timed_out = false;
        std::optional<OrderFollower> follower;
        std::optional<OrderAck> ack;
        SteadyTime key_at;
        SteadyTime sent_at;
        std::optional<SteadyTime> answer_at;
        SteadyTime deadline;
    };

    void on_result(WorkerResult result, std::vector<Note>& notes, std::vector<PreviewAnswer>& previews);
    void feed(Tracked& t, const BrokerEvent& event, SteadyTime now, std::vector<Note>* notes);
    void settle(Tracked& t, std::vector<Note>& notes, bool late);
    void log_outcome(const Tracked& t, const std::string& error);
    std::string what(const Tracked& t) const;
    OrderLatency latency(const Tracked& t) const;
    std::string latency_text(const Tracked& t) const;

    DeskSettings settings_;
    std::string broker_;
    std::optional<Sender<Job>> jobs_;
    std::optional<Receiver<WorkerResult>> results_;
    std::thread worker_;
    std::uint64_t next_id_ = 1;
    std::deque<Tracked> tracked_;
    std::deque<std::pair<SteadyTime, BrokerEvent>> recent_;  ///< order events, for acks that come late
    std::vector<Note> pending_notes_;                        ///< notes from `see`, handed out by `poll`
};

/// The status an order row shows for `outcome` ("working", "filled 10", "rejected: reason", ...).
std::string status_text(const OrderOutcome& outcome);

}  // namespace corvax::tui

/*
 * Runs order, close and cancel requests off the UI thread and follows each one until its fate is
 * settled. `send` records a Tracked entry and queues a SendJob. The worker thread started by
 * `attach` then reads and caches the instrument, applies the risk gate, appends an intent line to
 * the audit log, calls the broker and posts a WorkerResult back. `poll` drains those results
 * through `on_result`, which either settles the entry at once or hands it to an OrderFollower with
 * a deadline. `see` feeds broker order events to the followers and keeps a short replay buffer for
 * answers that arrive before the worker's result. Outcome lines travel back to the worker as
 * LogJobs, so the UI thread never writes the log itself.
 */
#include "desk.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "corvax/audit_log.hpp"
#include "corvax/peer_text.hpp"
#include "hotkeys.hpp"

namespace corvax::tui {

namespace {

using Clock = std::chrono::steady_clock;
using OJson = nlohmann::ordered_json;

/// Order events older than this are no longer kept for an answer that comes late.
constexpr auto kRecentKept = std::chrono::seconds(30);
// Caps the replay buffer by count as well as by age; `see` drops entries from the front while
// either limit is exceeded.
constexpr std::size_t kMaxRecent = 500;
/// Settled requests kept for the orders pane (the oldest go first).
constexpr std::size_t kMaxSettledKept = 50;

// Any kind other than Order and Close maps to cancel; the string fills the action field of both
// intent and outcome audit lines.
std::string_view action_of(RequestKind kind) {
    return kind == RequestKind::Order ? "order" : kind == RequestKind::Close ? "close" : "cancel";
}

std::string_view noun_of(RequestKind kind) {
    return kind == RequestKind::Order ? "Order" : kind == RequestKind::Close ? "Close" : "Cancel";
}

// Truncates to whole milliseconds, so 1.9 ms gives 1, and is negative if `to` is earlier than
// `from`.
std::int64_t ms_between(SteadyTime from, SteadyTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Only these two event kinds can move an order's fate here; `see` ignores every other event before
// touching followers or the replay buffer.
bool is_order_event(const BrokerEvent& e) {
    return std::holds_alternative<event::Orders>(e) || std::holds_alternative<event::OrderRejection>(e);
}

// Everything the worker does for one request, in the order corvax-cli does it: the
// instrument, the risk gate, the intent line, the send.
TradeDesk::WorkerResult send_one(TradeDesk::SendJob& job, BrokerHandle& handle, const DeskSettings& settings,
                                 std::map<std::string, Instrument>& instruments) {
    SendRequest& r = job.request;
    auto refused = [&](std::string reason) {
        return TradeDesk::WorkerResult{
            job.id, TradeDesk::Refused{fmt::format("{} not sent: {}", noun_of(r.kind), reason)}};
    };
    // Cancels skip the instrument lookup and the risk gate, while orders and closes both pass
    // through them using `r.order`. A failed fetch is not cached, so the next request for that
    // symbol asks the broker again.
    if (r.kind != RequestKind::Cancel) {
        auto found = instruments.find(r.order.symbol);
        if (found == instruments.end()) {
            auto instrument = handle.get_instrument_info(r.order.symbol);
            if (!instrument)
                return refused(fmt::format("cannot read the instrument {}: {}", r.order.symbol,
                                           instrument.error().display()));
            found = instruments.emplace(r.order.symbol, std::move(*instrument)).first;
        }
        if (auto refusal = check_risk(settings.risk, r.order, found->second, r.quote))
            return refused(*refusal);
    }
    // The log is resolved and opened afresh for each job, so a path or open failure refuses the
    // request before anything reaches the broker.
    auto path =
        settings.audit_log ? Result<std::filesystem::path>(*settings.audit_log) : default_audit_log_path();
    if (!path) return refused(path.error().display());
    auto log = AuditLog::open(*path);
    if (!log) return refused(log.error().display());
    // For a cancel only the broker's order id is logged, or an empty string when the order record
    // has none.
    OJson request = r.kind == RequestKind::Cancel ? OJson{{"orderId", r.cancel->order_id.value_or("")}}
                                                  : audit_request(r.order);
    // The intent line must be written before the send; if the append fails the request is refused
    // and the broker is never called.
    if (auto written = log->append(audit_intent(handle.broker_name(), r.account, action_of(r.kind), request));
        !written)
        return refused(written.error().display());
    // The two timestamps bracket only the broker call, so the time spent queueing, looking up the
    // instrument and logging falls into key-to-sent.
    TradeDesk::Sent sent;
    sent.sent_at = Clock::now();
    switch (r.kind) {
        case RequestKind::Order:
            sent.ack = handle.send_order(r.order);
            break;
        case RequestKind::Close:
            // Close and cancel dereference the optionals the UI filled for that kind; a close
            // takes its quantity from the draft.
            sent.ack = handle.send_close(*r.position, r.order.quantity);
            break;
        case RequestKind::Cancel:
            sent.ack = handle.send_cancel(*r.cancel);
            break;
    }
    sent.returned_at = Clock::now();
    return TradeDesk::WorkerResult{job.id, std::move(sent)};
}

// Loops until `recv` yields nothing, which follows the desk dropping its sender. Jobs run strictly
// in queue order, so a preview queued behind a send waits for that send to finish.
void run_worker(Receiver<TradeDesk::Job>& jobs, std::shared_ptr<BrokerHandle> handle,
                Sender<TradeDesk::WorkerResult> results, DeskSettings settings) {
    std::map<std::string, Instrument> instruments;
    while (auto job = jobs.recv()) {
        if (auto* send = std::get_if<TradeDesk::SendJob>(&*job)) {
            results.send(send_one(*send, *handle, settings, instruments));
        } else if (auto* preview = std::get_if<TradeDesk::PreviewJob>(&*job)) {
            results.send(TradeDesk::WorkerResult{
                preview->id, PreviewAnswer{preview->id, handle->preview_order(preview->order)}});
        } else {
            // Path, open or append failures become a flagged Note with id 0, which `on_result`
            // passes straight to the message line without touching any tracked entry.
            const auto& line = std::get<TradeDesk::LogJob>(*job).line;
            auto path = settings.audit_log ? Result<std::filesystem::path>(*settings.audit_log)
                                           : default_audit_log_path();
            Result<void> written = path ? Result<void>{} : Result<void>(fail(path.error()));
            if (written) {
                auto log = AuditLog::open(*path);
                written = log ? log->append(line) : Result<void>(fail(log.error()));
            }
            if (!written)
                results.send(TradeDesk::WorkerResult{
                    0, Note{fmt::format("warning: the outcome is not in the audit log: {}",
                                        peer_text(written.error().display(), 200)),
                            true}});
        }
    }
}

}  // namespace

// Filled shows the quantity only when known, so 10 filled reads "filled 10"; a rejection reason
// goes through peer_text with 80.
std::string status_text(const OrderOutcome& o) {
    switch (o.fate) {
        case OrderFate::Working:
            return "working";
        case OrderFate::Filled:
            return o.filled_quantity ? fmt::format("filled {}", plain_number(*o.filled_quantity)) : "filled";
        case OrderFate::Rejected:
            return o.reason.empty() ? "rejected" : fmt::format("rejected: {}", peer_text(o.reason, 80));
        case OrderFate::Cancelled:
            return "cancelled";
        case OrderFate::Unknown:
            return "unknown: check before resending";
    }
    // Reached only if fate holds a value outside the listed enumerators.
    return "?";
}

TradeDesk::TradeDesk(DeskSettings settings) : settings_(std::move(settings)) {}

// Resetting the sender closes the job channel, so the worker's loop ends after any job in hand.
// Joining before the reset would wait forever.
TradeDesk::~TradeDesk() {
    jobs_.reset();
    if (worker_.joinable()) worker_.join();
}

// A second attach, or a null handle, does nothing. The worker gets its own copy of the settings as
// they are now.
void TradeDesk::attach(std::shared_ptr<BrokerHandle> handle) {
    if (jobs_ || !handle) return;
    broker_ = std::string(handle->broker_name());
    auto [tx, rx] = make_channel<Job>();
    auto [results_tx, results_rx] = make_channel<WorkerResult>();
    jobs_.emplace(std::move(tx));
    results_.emplace(std::move(results_rx));
    worker_ = std::thread([jobs = std::move(rx), handle = std::move(handle), results = std::move(results_tx),
                           settings = settings_]() mutable {
        run_worker(jobs, std::move(handle), std::move(results), std::move(settings));
    });
}

// The entry is tracked even with no session attached, but then no job is queued and it stays in
// Sending. Cancels wait for Cancelled, market drafts for Filled, and anything else for Accepted.
std::uint64_t TradeDesk::send(SendRequest request) {
    Tracked t;
    t.id = next_id_++;
    t.key_at = Clock::now();
    t.goal = request.kind == RequestKind::Cancel       ? FollowGoal::Cancelled
             : request.order.kind == OrderKind::Market ? FollowGoal::Filled
                                                       : FollowGoal::Accepted;
    // Copied because the original request is moved into the job below.
    t.request = request;
    tracked_.push_back(std::move(t));
    if (jobs_) jobs_->send(SendJob{tracked_.back().id, std::move(request)});
    return tracked_.back().id;
}

// Shares the counter with `send`, so a preview id never equals a tracked request's id.
std::uint64_t TradeDesk::preview(const OrderDraft& order) {
    const std::uint64_t id = next_id_++;
    if (jobs_) jobs_->send(PreviewJob{id, order});
    return id;
}

std::string TradeDesk::what(const Tracked& t) const {
    if (t.request.kind == RequestKind::Cancel)
        return fmt::format("cancel of order {}", peer_text(t.request.cancel->order_id.value_or("?"), 30));
    return describe(t.request.order);
}

// The answer part stays empty until an answer time is known; for example, a key pressed at 0 ms,
// sent at 12 ms and answered at 40 ms gives 12 and 28.
OrderLatency TradeDesk::latency(const Tracked& t) const {
    OrderLatency l;
    l.key_to_sent_ms = ms_between(t.key_at, t.sent_at);
    if (t.answer_at) l.sent_to_answer_ms = ms_between(t.sent_at, *t.answer_at);
    return l;
}

std::string TradeDesk::latency_text(const Tracked& t) const {
    const OrderLatency l = latency(t);
    if (!l.sent_to_answer_ms) return fmt::format("key to sent {} ms", l.key_to_sent_ms);
    return fmt::format("key to sent {} ms, sent to answer {} ms", l.key_to_sent_ms, *l.sent_to_answer_ms);
}

// Passes a null ack when the send failed or no ack is stored. The line is queued for the worker to
// write, and nothing is logged with no session attached.
void TradeDesk::log_outcome(const Tracked& t, const std::string& error) {
    if (!jobs_) return;
    jobs_->send(LogJob{audit_outcome(broker_, t.request.account, action_of(t.request.kind),
                                     t.ack ? &*t.ack : nullptr, t.outcome, error, latency(t))});
}

// Marks the entry settled and adds exactly one note; it does not log, so callers pair it with
// log_outcome. The order-id prefix is omitted for cancels because what(t) already names the
// cancelled order.
void TradeDesk::settle(Tracked& t, std::vector<Note>& notes, bool late) {
    t.stage = Tracked::Stage::Settled;
    const OrderOutcome& o = t.outcome;
    const std::string id = o.order_id && t.request.kind != RequestKind::Cancel
                               ? fmt::format("order {} ", peer_text(*o.order_id, 30))
                               : std::string();
    std::string text;
    switch (o.fate) {
        case OrderFate::Unknown:
            text = fmt::format("unknown: check before resending: {} (no answer within {}s; {})", what(t),
                               settings_.follow_wait.count() / 1000, latency_text(t));
            break;
        case OrderFate::Rejected:
            text = fmt::format("rejected: {}{}: {} ({})", id, what(t), peer_text(o.reason, 120),
                               latency_text(t));
            break;
        case OrderFate::Filled:
            text = fmt::format("filled: {}{}, filled {} ({})", id, what(t),
                               o.filled_quantity ? plain_number(*o.filled_quantity) : std::string("--"),
                               latency_text(t));
            break;
        default:
            text = fmt::format("{}: {}{} ({})", to_string(o.fate), id, what(t), latency_text(t));
            break;
    }
    if (late) text = "late answer: " + text;
    // A note is flagged as a problem unless the goal was met: a cancel must end Cancelled, and
    // anything else must end Working or Filled.
    const bool good = t.goal == FollowGoal::Cancelled
                          ? o.fate == OrderFate::Cancelled
                          : o.fate == OrderFate::Working || o.fate == OrderFate::Filled;
    notes.push_back(Note{std::move(text), !good});
}

// Entries without a follower are skipped: they are still sending, or were settled straight from
// the ack. Settled entries keep listening only while timed_out, that is, after being marked
// unknown. Only a change in the follower's outcome counts as an answer, and the first such change
// sets answer_at.
void TradeDesk::feed(Tracked& t, const BrokerEvent& event, SteadyTime now, std::vector<Note>* notes) {
    if (!t.follower) return;
    if (t.stage == Tracked::Stage::Settled && !t.timed_out) return;
    const OrderOutcome before = t.follower->outcome();
    t.follower->see(event);
    if (t.follower->outcome() == before) return;
    if (!t.answer_at) t.answer_at = now;
    if (t.stage == Tracked::Stage::Settled) {
        // An order marked unknown whose answer came after all: say so and log it.
        const bool answer = t.follower->settled() || (t.goal != FollowGoal::Cancelled &&
                                                      t.follower->outcome().fate == OrderFate::Working);
        // A late change that neither settles nor shows the order working leaves the unknown note
        // and log line standing.
        if (!answer) return;
        t.outcome = t.follower->outcome();
        t.timed_out = false;
        if (notes) settle(t, *notes, true);
        log_outcome(t, {});
        return;
    }
    t.outcome = t.follower->outcome();
    // While following, intermediate outcomes such as Working are stored for rows(), but only a
    // settled follower produces a note and a log line.
    if (t.follower->settled() && notes) {
        settle(t, *notes, false);
        log_outcome(t, {});
    }
}

// Each event goes to every entry first and is then kept with its arrival time for `on_result` to
// replay. Notes raised here wait in pending_notes_ until the next poll.
void TradeDesk::see(const BrokerEvent& event) {
    if (!is_order_event(event)) return;
    const SteadyTime now = Clock::now();
    for (Tracked& t : tracked_) feed(t, event, now, &pending_notes_);
    recent_.emplace_back(now, event);
    while (!recent_.empty() && (recent_.size() > kMaxRecent || now - recent_.front().first > kRecentKept))
        recent_.pop_front();
}

void TradeDesk::on_result(WorkerResult result, std::vector<Note>& notes,
                          std::vector<PreviewAnswer>& previews) {
    // Previews and worker warnings bypass tracking. A send result whose entry is already gone is
    // dropped.
    if (auto* answer = std::get_if<PreviewAnswer>(&result.what)) {
        previews.push_back(std::move(*answer));
        return;
    }
    if (auto* note = std::get_if<Note>(&result.what)) {
        notes.push_back(std::move(*note));
        return;
    }
    auto it =
        std::find_if(tracked_.begin(), tracked_.end(), [&](const Tracked& t) { return t.id == result.id; });
    if (it == tracked_.end()) return;
    Tracked& t = *it;
    // A refused request is erased, so it never appears in rows() or in unknown_from.
    if (auto* refused = std::get_if<Refused>(&result.what)) {
        notes.push_back(Note{peer_text(refused->reason, 300), true});
        tracked_.erase(it);
        return;
    }
    auto& sent = std::get<Sent>(result.what);
    t.sent_at = sent.sent_at;
    // A failed send settles at once with an outcome derived from the error, and the return time
    // counts as the answer.
    if (!sent.ack) {
        t.outcome = outcome_of_failed_send(sent.ack.error());
        t.answer_at = sent.returned_at;
        log_outcome(t, sent.ack.error().display());
        settle(t, notes, false);
        return;
    }
    t.ack = std::move(*sent.ack);
    // An ack that already carries an answer marks the answer time as soon as the call returned.
    if (!t.ack->answer.empty()) t.answer_at = sent.returned_at;
    if (t.ack->settled) {
        t.outcome = *t.ack->settled;
        if (!t.answer_at) t.answer_at = sent.returned_at;
        log_outcome(t, {});
        settle(t, notes, false);
        return;
    }
    t.follower.emplace(t.goal, *t.ack);
    t.outcome.order_id = t.ack->order_id;
    t.stage = Tracked::Stage::Following;
    // The follow deadline counts from when the broker call returned, not from the key press.
    t.deadline = sent.returned_at + settings_.follow_wait;
    notes.push_back(Note{fmt::format("sent: {} ({})", what(t), latency_text(t)), false});
    // The broker may have answered before the worker's result came in.
    for (const auto& [when, event] : recent_) {
        // Events older than the send cannot belong to this request. Replay stops once the entry
        // settles, so later buffered events cannot settle it twice.
        if (when < t.sent_at) continue;
        feed(t, event, when, &notes);
        if (t.stage == Tracked::Stage::Settled) break;
    }
}

std::pair<std::vector<Note>, std::vector<PreviewAnswer>> TradeDesk::poll() {
    std::vector<Note> notes = std::move(pending_notes_);
    // The moved-from vector is left valid but unspecified, so it is cleared before `see` fills it
    // again.
    pending_notes_.clear();
    std::vector<PreviewAnswer> previews;
    if (results_) {
        while (auto result = results_->try_recv()) on_result(std::move(*result), notes, previews);
    }
    const SteadyTime now = Clock::now();
    for (Tracked& t : tracked_) {
        // An entry past its deadline settles with whatever its follower last saw.
        if (t.stage != Tracked::Stage::Following || now < t.deadline) continue;
        t.outcome = t.follower->outcome();
        // Working counts once seen for a new order; for a cancel it is no answer.
        if (t.goal == FollowGoal::Cancelled || t.outcome.fate != OrderFate::Working) {
            t.outcome.fate = OrderFate::Unknown;
            t.timed_out = true;
        }
        log_outcome(t, {});
        settle(t, notes, false);
    }
    // Settled entries with a known fate are pruned oldest first once more than 50 remain. Unknown
    // and unsettled entries are never pruned, so a timed-out order stays listed and can still take
    // a late answer. For example, with 53 finished entries the first three finished ones are
    // erased.
    std::size_t settled = 0;
    auto finished = [](const Tracked& t) {
        return t.stage == Tracked::Stage::Settled && t.outcome.fate != OrderFate::Unknown;
    };
    for (const Tracked& t : tracked_) settled += finished(t) ? 1 : 0;
    for (auto it = tracked_.begin(); settled > kMaxSettledKept && it != tracked_.end();) {
        if (finished(*it)) {
            it = tracked_.erase(it);
            --settled;
        } else {
            ++it;
        }
    }
    return {std::move(notes), std::move(previews)};
}

// Cancels are left out. A following row reads "working" only once the follower reported Working,
// and "sent" otherwise. Settled rows are flagged when the fate is unknown or rejected.
std::vector<SessionOrderRow> TradeDesk::rows() const {
    std::vector<SessionOrderRow> out;
    for (const Tracked& t : tracked_) {
        if (t.request.kind == RequestKind::Cancel) continue;
        SessionOrderRow row;
        row.key = fmt::format("#{}", t.id);
        row.order_id = t.outcome.order_id;
        row.order = t.request.order;
        switch (t.stage) {
            case Tracked::Stage::Sending:
                row.status = "sending";
                break;
            case Tracked::Stage::Following:
                row.status = t.outcome.fate == OrderFate::Working ? "working" : "sent";
                break;
            case Tracked::Stage::Settled:
                row.status = status_text(t.outcome);
                row.problem = t.outcome.fate == OrderFate::Unknown || t.outcome.fate == OrderFate::Rejected;
                break;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Scans newest first and decides on the latest request with this key alone. A key with no tracked
// request, because it was never sent, was refused or was pruned, gives false.
bool TradeDesk::unknown_from(const std::string& key) const {
    for (auto it = tracked_.rbegin(); it != tracked_.rend(); ++it)
        if (it->request.key == key)
            return it->stage == Tracked::Stage::Settled && it->outcome.fate == OrderFate::Unknown;
    return false;
}

}  // namespace corvax::tui

/*
 * Recorder collects the checks of one area, stamping each with the area name given at
 * construction. ok, warn and fail append in call order, and only warn and fail take a hint. peek
 * lets a caller inspect what has been recorded so far, and take hands the whole list over.
 */
#pragma once
// Building check records inside the doctor module.

#include <string>
#include <string_view>
#include <vector>

#include "corvax/doctor.hpp"

namespace corvax::doctor {

/// Appends checks of one area.
class Recorder {
  public:
    explicit Recorder(std::string area) : area_(std::move(area)) {}

    void ok(std::string name, std::string detail = {}) {
        add(std::move(name), Verdict::Ok, std::move(detail), {});
    }
    void warn(std::string name, std::string detail, std::string hint) {
        add(std::move(name), Verdict::Warn, std::move(detail), std::move(hint));
    }
    void fail(std::string name, std::string detail, std::string hint) {
        add(std::move(name), Verdict::Fail, std::move(detail), std::move(hint));
    }
    // Callers use this between stages to stop early once a failure is recorded.
    const std::vector<Check>& peek() const { return checks_; }
    // Moves the list out, so callers make this the last call on the recorder.
    std::vector<Check> take() { return std::move(checks_); }

  private:
    void add(std::string name, Verdict verdict, std::string detail, std::string hint) {
        checks_.push_back(Check{area_, std::move(name), verdict, std::move(detail), std::move(hint)});
    }
    std::string area_;
    std::vector<Check> checks_;
};

}  // namespace corvax::doctor

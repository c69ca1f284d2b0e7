/*
 * Maps verdicts to a display word and a lowercase key, and tests a list of checks for failures.
 */
#include <algorithm>

#include "corvax/doctor.hpp"

namespace corvax::doctor {

// Fail is shown in capitals while verdict_key stays lowercase. A value outside the enum falls
// through the switch to the fail text.
std::string_view verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Warn:
            return "warn";
        case Verdict::Fail:
            return "FAIL";
    }
    return "FAIL";
}

std::string_view verdict_key(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Warn:
            return "warn";
        case Verdict::Fail:
            return "fail";
    }
    return "fail";
}

// Warnings do not count as failures, and an empty list passes.
bool all_passed(const std::vector<Check>& checks) {
    return std::none_of(checks.begin(), checks.end(),
                        [](const Check& c) { return c.verdict == Verdict::Fail; });
}

}  // namespace corvax::doctor

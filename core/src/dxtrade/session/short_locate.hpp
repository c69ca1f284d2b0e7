#pragma once
/// How a DXtrade short-locate answer is judged.

#include <optional>
#include <string>
#include <string_view>

namespace corvax::dxtrade {

/// The platform's verdict on a successful (status < 400) locate answer: the rejection
/// reason when the body is a JSON object whose "status" is the string "FAILED" or
/// "ERROR" (its "message" when that is a string, else "unknown error"); nothing for any
/// other body, which means the request was taken.
std::optional<std::string> locate_rejection(std::string_view body);

}  // namespace corvax::dxtrade

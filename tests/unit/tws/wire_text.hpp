#pragma once
// Test helpers: the reference writes payloads as fields separated by '|', each
// standing for the NUL that ends a field.

#include <string>
#include <string_view>

namespace corvax::tws::testing {

inline std::string nul(std::string_view pipes) {
    std::string out(pipes);
    for (char& ch : out) {
        if (ch == '|') ch = '\0';
    }
    return out;
}

inline std::string pipes(std::string_view payload) {
    std::string out(payload);
    for (char& ch : out) {
        if (ch == '\0') ch = '|';
    }
    return out;
}

inline std::string hex_bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

}  // namespace corvax::tws::testing

#pragma once
// Optional record fields as JSON values: absent becomes null, and a number that is not
// finite (NaN, infinity) becomes null too, since JSON has no spelling for it.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvax {

inline nlohmann::ordered_json text_or_null(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

template <class T>
nlohmann::ordered_json value_or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

inline nlohmann::ordered_json number_or_null(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

inline nlohmann::ordered_json text_list_or_null(const std::optional<std::vector<std::string>>& v) {
    if (!v) return nullptr;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : *v) list.push_back(item);
    return list;
}

}  // namespace corvax

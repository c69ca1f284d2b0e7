#pragma once
// The one reader of JSON records: the core records, the DXtrade stream's wire records
// and the DXtrade REST answers are all read field by field through `RecordReader`.
//
// A record comes as an object (fields by key, unknown keys ignored) or, unless the
// reader is told to take objects only, as an array holding its fields in declaration
// order: each field read takes the next element, missing trailing elements count as
// missing keys and surplus elements are an error. Readers therefore ask for the fields
// in declaration order. The first fault sticks and later reads are skipped.
//
// Fault texts: a field names itself and its record,
//   invalid type: string "x", expected i64 at "version" of Order
// and a fault inside a nested record or list of records adds where that sits:
//   invalid type: integer `1`, expected a string at "instrument" of OrderLeg in "legs"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvax/error.hpp"
#include "corvax/types.hpp"

namespace corvax {

/// Why one JSON value did not read.
struct ReadFault {
    std::string text;
    bool located = false;  ///< the text already names the record (and field) it came from
    bool in_list = false;  ///< that record was an element of a list
};

/// "invalid type: {what `found` is}, expected {expected}"; scalars show their value.
std::string invalid_type_text(const Json& found, std::string_view expected);

/// Sets `fault` to the invalid-type text and returns false.
bool wrong_type(const Json& found, std::string_view expected, ReadFault& fault);

// ---- Values read by their C++ type; false and `fault` set on a mismatch ------

bool read_value(const Json& j, std::string& out, ReadFault& fault);   ///< a JSON string
bool read_value(const Json& j, std::int64_t& out, ReadFault& fault);  ///< a JSON integer in range
bool read_value(const Json& j, std::int32_t& out, ReadFault& fault);  ///< a JSON integer in range
bool read_value(const Json& j, double& out, ReadFault& fault);        ///< any JSON number
bool read_value(const Json& j, bool& out, ReadFault& fault);          ///< a JSON boolean
bool read_value(const Json& j, Json& out, ReadFault& fault);          ///< any value, null included
template <class T>
bool read_value(const Json& j, std::vector<T>& out, ReadFault& fault);
template <class T>
bool read_value(const Json& j, std::map<std::string, T>& out, ReadFault& fault);

/// Reads a field's value by its C++ type (the default of the field rules below).
struct ByType {
    template <class T>
    bool operator()(const Json& j, T& out, ReadFault& fault) const {
        return read_value(j, out, fault);
    }
};

/// A JSON array whose every element reads through `read_element`.
template <class T, class ReadElement>
bool read_list(const Json& j, std::vector<T>& out, ReadFault& fault, const ReadElement& read_element) {
    if (!j.is_array()) return wrong_type(j, "a sequence", fault);
    out.clear();
    out.reserve(j.size());
    for (const Json& element : j) {
        if (!read_element(element, out.emplace_back(), fault)) return false;
    }
    return true;
}

/// A JSON array whose every element reads as T.
template <class T>
bool read_value(const Json& j, std::vector<T>& out, ReadFault& fault) {
    return read_list(j, out, fault, ByType{});
}

/// A JSON object whose every member value reads as T.
template <class T>
bool read_value(const Json& j, std::map<std::string, T>& out, ReadFault& fault) {
    if (!j.is_object()) return wrong_type(j, "a map", fault);
    out.clear();
    for (const auto& [key, element] : j.get_ref<const Json::object_t&>()) {
        T value{};
        if (!read_value(element, value, fault)) return false;
        out.emplace_hint(out.end(), key, std::move(value));
    }
    return true;
}

/// A record reader: `read_order`, `read_dxtrade_account`, ...
template <class T>
using RecordFn = Result<T> (*)(const Json&);

/// Reads a field's value as a nested record; see `record`.
template <class T>
struct NestedRecord {
    RecordFn<T> read;
    bool operator()(const Json& j, T& out, ReadFault& fault) const {
        auto r = read(j);
        if (!r) {
            fault = ReadFault{r.error().text(), true, false};
            return false;
        }
        out = std::move(*r);
        return true;
    }
};

/// Reads a field's value as a list of records; see `records`.
template <class T>
struct NestedRecords {
    RecordFn<T> read;
    bool operator()(const Json& j, std::vector<T>& out, ReadFault& fault) const {
        if (read_list(j, out, fault, NestedRecord<T>{read})) return true;
        fault.in_list = fault.located;
        return false;
    }
};

/// The field holds one record read by `read`.
template <class T>
NestedRecord<T> record(RecordFn<T> read) {
    return {read};
}
/// The field holds a JSON array of records, each read by `read`.
template <class T>
NestedRecords<T> records(RecordFn<T> read) {
    return {read};
}

/// Reads the fields of one record; see the file comment for the accepted forms.
class RecordReader {
  public:
    enum class Shape {
        ObjectOrArray,  ///< an object, or an array of the fields in declaration order
        ObjectOnly,     ///< an object; anything else is a fault
    };

    /// `record` names the record in fault texts.
    RecordReader(const Json& value, std::string_view record, Shape shape = Shape::ObjectOrArray);

    /// null or missing → absent; otherwise the value must read.
    template <class T, class Read = ByType>
    void optional(std::string_view key, std::optional<T>& out, Read read = {}) {
        const Json* j = next(key);
        if (j == nullptr || j->is_null()) return;
        T value{};
        if (read_at(key, *j, value, read)) out = std::move(value);
    }

    /// missing → a fault; otherwise the value (JSON null included) must read.
    template <class T, class Read = ByType>
    void required(std::string_view key, T& out, Read read = {}) {
        const Json* j = next(key);
        if (j == nullptr) return missing(key);
        read_at(key, *j, out, read);
    }

    /// missing → `out` keeps its default; otherwise the value (JSON null included) must read.
    template <class T, class Read = ByType>
    void defaulted(std::string_view key, T& out, Read read = {}) {
        const Json* j = next(key);
        if (j == nullptr) return;
        read_at(key, *j, out, read);
    }

    /// Any JSON number → its value; everything else (null, "NaN", booleans, ...) → absent.
    /// Never a fault.
    void nan_as_none(std::string_view key, std::optional<double>& out);

    /// null or missing → absent; a string unchanged; anything else its JSON text. Never a fault.
    void string_or_number(std::string_view key, std::optional<std::string>& out);

    /// null, missing, "NaN" or "nan" → absent; a number or a decimal string → its value;
    /// another string, a boolean, an array or an object → a fault.
    void nan_tolerant(std::string_view key, std::optional<double>& out);

    /// The record when every field read cleanly (and, in array form, no element was left
    /// over); otherwise a `Json` error with the first fault.
    template <class T>
    Result<T> finish(T&& record) {
        if (!close()) return fail(Error::json(*error_));
        return std::move(record);
    }

  private:
    /// The next field's value, or nullptr when its key (or element) is missing or a fault
    /// already stuck.
    const Json* next(std::string_view key);

    template <class T, class Read>
    bool read_at(std::string_view key, const Json& j, T& out, const Read& read) {
        ReadFault fault;
        if (read(j, out, fault)) return true;
        fail_at(key, std::move(fault));
        return false;
    }

    void fail_at(std::string_view key, ReadFault fault);
    void missing(std::string_view key);
    bool close();

    const Json& value_;
    std::string_view record_;
    std::size_t next_ = 0;  // array form: the index of the next field
    std::optional<std::string> error_;
};

/// A JSON array of records, each read by `read`; the first unreadable one fails the list
/// with its own error.
template <class T>
Result<std::vector<T>> read_record_list(const Json& value, RecordFn<T> read) {
    std::vector<T> out;
    ReadFault fault;
    if (!read_list(value, out, fault, NestedRecord<T>{read})) return fail(Error::json(std::move(fault.text)));
    return out;
}

}  // namespace corvax

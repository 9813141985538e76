// A struct's JSON members declared once, as a table: each entry names its key and the member it
// carries, and the member's type picks how it is written and read. The writer and the reader of
// a format both walk the same table, so a field is added in one line and can not be written
// under one key and read under another.
//
// Reading never throws: a required member that is missing or of the wrong kind makes Read
// false; text members are lenient (missing or not a string reads as "").
#pragma once

#include "failure.h"
#include "run_result.h"
#include "run_words.h"
#include "visible_text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace qxcli::fields {

// How a value of type T travels. Write gives the JSON value; Read takes the member `key` of
// `object` into `value`.
template <typename T, typename = void> struct Codec;

// Counts and numbers: required; an unsigned member takes no negative number.
template <typename T> struct Codec<T, std::enable_if_t<std::is_integral_v<T>>> {
    static nlohmann::ordered_json Write(T value) { return value; }
    static bool Read(const nlohmann::json& object, const char* key, T& value) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_number_integer() ||
            (std::is_unsigned_v<T> && !it->is_number_unsigned())) {
            return false;
        }
        value = it->template get<T>();
        return true;
    }
};

template <> struct Codec<bool> {
    static nlohmann::ordered_json Write(bool value) { return value; }
    static bool Read(const nlohmann::json& object, const char* key, bool& value) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_boolean()) {
            return false;
        }
        value = it->get<bool>();
        return true;
    }
};

template <> struct Codec<std::string> {
    static nlohmann::ordered_json Write(const std::string& value) { return value; }
    static bool Read(const nlohmann::json& object, const char* key, std::string& value) {
        const auto it = object.find(key);
        value = it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
        return true;
    }
};

// An optional count: null while unknown; the member must be there.
template <typename T> struct Codec<std::optional<T>> {
    static nlohmann::ordered_json Write(const std::optional<T>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    }
    static bool Read(const nlohmann::json& object, const char* key, std::optional<T>& value) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return false;
        }
        if (it->is_null()) {
            value.reset();
            return true;
        }
        if (!it->is_number_unsigned()) {
            return false;
        }
        value = it->get<T>();
        return true;
    }
};

// The outcome by its word ("done", "stopped", ...).
template <> struct Codec<RunOutcome> {
    static nlohmann::ordered_json Write(RunOutcome value) { return OutcomeWord(value); }
    static bool Read(const nlohmann::json& object, const char* key, RunOutcome& value) {
        const auto it = object.find(key);
        if (it == object.end() || !it->is_string()) {
            return false;
        }
        for (const RunOutcome known :
             {RunOutcome::Running, RunOutcome::Done, RunOutcome::Paused, RunOutcome::Failed,
              RunOutcome::Interrupted, RunOutcome::Refused}) {
            if (it->get<std::string>() == OutcomeWord(known)) {
                value = known;
                return true;
            }
        }
        return false;
    }
};

// A failure by its stable name ("none" included).
template <> struct Codec<Failure> {
    static nlohmann::ordered_json Write(Failure value) { return FailureName(value); }
    static bool Read(const nlohmann::json& object, const char* key, Failure& value) {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() &&
               FailureFromName(it->get<std::string>().c_str(), value);
    }
};

// Text that the records write as null when it is empty.
struct TextOrNull {
    static nlohmann::ordered_json Write(const std::string& value) {
        return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
    }
    static bool Read(const nlohmann::json& object, const char* key, std::string& value) {
        return Codec<std::string>::Read(object, key, value);
    }
};

// One member of struct S under its key.
template <typename S> struct Field {
    const char* key;
    void (*write)(nlohmann::ordered_json& object, const char* key, const S& from);
    bool (*read)(const nlohmann::json& object, const char* key, S& into);
};

template <typename M> struct MemberOf;
template <typename S, typename T> struct MemberOf<T S::*> {
    using Owner = S;
    using Type = T;
};

// The table entry of member M under `key`, travelling by codec C (by default its type's).
template <auto M, typename C = Codec<typename MemberOf<decltype(M)>::Type>>
constexpr Field<typename MemberOf<decltype(M)>::Owner> Of(const char* key) {
    using S = typename MemberOf<decltype(M)>::Owner;
    return {key,
            [](nlohmann::ordered_json& object, const char* k, const S& from) {
                object[k] = C::Write(from.*M);
            },
            [](const nlohmann::json& object, const char* k, S& into) {
                return C::Read(object, k, into.*M);
            }};
}

// Writes every field of the table, in its order.
template <typename S, std::size_t N>
void WriteAll(nlohmann::ordered_json& object, const Field<S> (&table)[N], const S& from) {
    for (const Field<S>& field : table) {
        field.write(object, field.key, from);
    }
}

// Reads every field of the table; false when one is missing or wrong.
template <typename S, std::size_t N>
bool ReadAll(const nlohmann::json& object, const Field<S> (&table)[N], S& into) {
    bool whole = object.is_object();
    for (const Field<S>& field : table) {
        whole = whole && field.read(object, field.key, into);
    }
    return whole;
}

// One line of JSON; invalid UTF-8 (a device could report any bytes) is replaced, never thrown,
// and DEL and the C1 controls are escaped too: a record may go to a terminal.
inline std::string Dump(const nlohmann::ordered_json& value) {
    return EscapeJsonControls(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace qxcli::fields

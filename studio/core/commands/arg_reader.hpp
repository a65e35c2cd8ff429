#pragma once
// The reader of a page call's argument object, in the command table's words: the binder
// (bind.hpp) reads each member of the argument record from it under its camelCase key. A missing
// key or a value of the wrong JSON type fails the call before the body runs, with an error that
// names the command and the key.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::commands {

struct ArgError {
    std::string text;   // the window's form: "invalid args `key` for command `name`: reason"
    std::string key;    // the camelCase key
    std::string reason; // the reader's words for what was found where the type was expected
};

class ArgReader {
public:
    ArgReader(std::string_view command, const json::Json& object) : command_(command), object_(object) {}
    // A reader of arguments the call owns: bound() frees them.
    ArgReader(std::string_view command, json::Json& owned) : command_(command), object_(owned), owned_(&owned) {}

    // The body's record is read: arguments the call owns are freed, for a body that may wait
    // long holds its record, not the JSON it came from. The reader reads nothing after.
    void bound() const {
        if (owned_) json::Json().swap(*owned_);
    }

    template <typename T> [[nodiscard]] std::expected<T, ArgError> required(std::string_view key) const {
        const json::Json* value = find(key);
        if (!value) {
            // Served mode words an absent argument like a null one; the window names the key.
            static const json::Json kNull;
            auto as_null = convert<T>(key, kNull);
            ArgError missing =
                error(key, "command " + std::string(command_) + " missing required key " + std::string(key));
            missing.reason = as_null ? "invalid type: null, expected a value" : as_null.error().reason;
            return std::unexpected(std::move(missing));
        }
        return convert<T>(key, *value);
    }

    // A missing key or null gives none.
    template <typename T> [[nodiscard]] std::expected<std::optional<T>, ArgError> optional(std::string_view key) const {
        const json::Json* value = find(key);
        if (!value || value->is_null()) return std::optional<T>{};
        auto converted = convert<T>(key, *value);
        if (!converted) return std::unexpected(converted.error());
        return std::optional<T>(std::move(*converted));
    }

    std::string_view command() const { return command_; }
    // The error of a value of the right JSON type that the command cannot take.
    ArgError invalid(std::string_view key, std::string_view reason) const;
    // The whole argument object, for bodies that read their own record from it.
    const json::Json& object() const { return object_; }

private:
    const json::Json* find(std::string_view key) const;
    ArgError error(std::string_view key, std::string_view reason) const;
    ArgError type_error(std::string_view key, const json::Json& value, std::string_view expected) const;

    template <typename T>
    [[nodiscard]] std::expected<T, ArgError> convert(std::string_view key, const json::Json& value) const;

    std::string_view command_;
    const json::Json& object_;
    json::Json* owned_ = nullptr;
};

template <>
std::expected<std::string, ArgError> ArgReader::convert<std::string>(std::string_view, const json::Json&) const;
template <> std::expected<bool, ArgError> ArgReader::convert<bool>(std::string_view, const json::Json&) const;
template <> std::expected<double, ArgError> ArgReader::convert<double>(std::string_view, const json::Json&) const;
template <>
std::expected<std::uint8_t, ArgError> ArgReader::convert<std::uint8_t>(std::string_view, const json::Json&) const;
template <>
std::expected<std::uint32_t, ArgError> ArgReader::convert<std::uint32_t>(std::string_view, const json::Json&) const;
template <>
std::expected<std::uint64_t, ArgError> ArgReader::convert<std::uint64_t>(std::string_view, const json::Json&) const;
template <>
std::expected<json::Json, ArgError> ArgReader::convert<json::Json>(std::string_view, const json::Json&) const;
template <>
std::expected<std::vector<std::string>, ArgError> ArgReader::convert<std::vector<std::string>>(std::string_view,
                                                                                               const json::Json&) const;
template <>
std::expected<std::vector<json::Json>, ArgError> ArgReader::convert<std::vector<json::Json>>(std::string_view,
                                                                                             const json::Json&) const;

} // namespace tavix::studio::commands

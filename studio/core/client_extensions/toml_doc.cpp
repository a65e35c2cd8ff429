#include "studio/core/client_extensions/toml_doc.hpp"

#include "common/atomic_file.hpp"
#include "studio/core/managed_folders/managed.hpp"
#include "studio/core/paths/compare.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace tavix::studio::client_extensions {

namespace fs = std::filesystem;
using json::Json;

namespace {

std::optional<Json> node_json(const toml::node& node) {
    if (auto* t = node.as_table()) {
        Json out = Json::object();
        for (const auto& [key, value] : *t) {
            auto converted = node_json(value);
            if (!converted) return std::nullopt;
            out[std::string(key.str())] = std::move(*converted);
        }
        return out;
    }
    if (auto* a = node.as_array()) {
        Json out = Json::array();
        for (const auto& value : *a) {
            auto converted = node_json(value);
            if (!converted) return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    if (auto* s = node.as_string()) return Json(s->get());
    if (auto* i = node.as_integer()) return Json(i->get());
    if (auto* f = node.as_floating_point()) return Json(f->get());
    if (auto* b = node.as_boolean()) return Json(b->get());
    return std::nullopt; // dates and times
}

Result<toml::table> json_table(const Json& value);

Result<std::unique_ptr<toml::node>> json_node(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        auto table = TAVIX_TRY(json_table(value));
        return std::unique_ptr<toml::node>(new toml::table(std::move(table)));
    }
    case Json::value_t::array: {
        auto array = std::make_unique<toml::array>();
        for (const auto& element : value) {
            auto node = TAVIX_TRY(json_node(element));
            array->push_back(std::move(*node));
        }
        return std::unique_ptr<toml::node>(std::move(array));
    }
    case Json::value_t::string:
        return std::unique_ptr<toml::node>(new toml::value<std::string>(value.get<std::string>()));
    case Json::value_t::boolean:
        return std::unique_ptr<toml::node>(new toml::value<bool>(value.get<bool>()));
    case Json::value_t::number_integer:
        return std::unique_ptr<toml::node>(new toml::value<std::int64_t>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return fail(fmt::format("{} is too large for TOML", n));
        return std::unique_ptr<toml::node>(new toml::value<std::int64_t>(static_cast<std::int64_t>(n)));
    }
    case Json::value_t::number_float:
        return std::unique_ptr<toml::node>(new toml::value<double>(value.get<double>()));
    default:
        return fail("null has no TOML form");
    }
}

Result<toml::table> json_table(const Json& value) {
    toml::table table;
    for (const auto& [key, element] : value.items()) {
        auto node = TAVIX_TRY(json_node(element));
        table.insert_or_assign(key, std::move(*node));
    }
    return table;
}

std::string text_of(const toml::table& table) {
    std::ostringstream out;
    out << toml::toml_formatter(table);
    std::string text = out.str();
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// The file's text; none when it does not exist; an error when it exists but cannot be read.
Result<std::optional<std::string>> read_existing(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>();
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        std::error_code cause(errno, std::generic_category());
        return fail(fmt::format("{} cannot be read ({}); it was left as it is", paths::text(file), cause.message()));
    }
    return std::optional<std::string>(text.str());
}

} // namespace

std::optional<Json> toml_file_as_json(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return node_json(toml::parse(text.str()));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

Result<std::string> toml_text(const Json& document) {
    if (!document.is_object()) return fail("a TOML document must be a table");
    auto table = TAVIX_TRY(json_table(document));
    return text_of(table);
}

Status toml_entry_set(const fs::path& file, std::string_view table_name, std::string_view name,
                      const std::optional<Json>& entry) {
    auto existing = TAVIX_TRY(read_existing(file));
    toml::table doc;
    if (existing) {
        try {
            doc = toml::parse(*existing);
        } catch (const toml::parse_error& e) {
            return fail(
                fmt::format("{} is not valid TOML ({}); it was left as it is", paths::text(file), e.description()));
        }
    }
    if (!doc[table_name].is_table()) doc.insert_or_assign(table_name, toml::table{});
    toml::table& servers = *doc[table_name].as_table();
    if (entry) {
        auto node = TAVIX_TRY(json_node(*entry));
        servers.insert_or_assign(name, std::move(*node));
    } else {
        servers.erase(name);
    }
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    return write_file_atomic(managed_folders::replace_target(file), text_of(doc));
}

} // namespace tavix::studio::client_extensions

/*
 * Turns a request target into an HTTP response holding one file of the web interface. serve()
 * reduces the target to a relative path, looks it up in either the development folder or the
 * embedded table, and falls back to the index page. The folder is chosen beforehand by
 * override_dir() and, once set, replaces the table completely. Folder files are read from disk on
 * each request, while table entries are copied from borrowed bytes into the response body.
 */
#include "studio/server/statics.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace tavix::studio::server::statics {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

// Cuts the query and fragment, then strips the leading slashes: "/?token=x" becomes "index.html"
// and "//assets/a.js?v=1" becomes "assets/a.js". Percent escapes are not decoded, so names are
// matched as they were sent.
std::string request_path(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    path = path.substr(0, path.find('#'));
    while (path.starts_with('/')) path.remove_prefix(1);
    return path.empty() ? std::string("index.html") : std::string(path);
}

// Only plain names: no "..", no leading ".", no root.
bool plain_relative(std::string_view path) {
    if (path.starts_with('/') || path.starts_with('\\')) return false;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last part is examined too: "assets/" leaves start
    // equal to size, yields an empty part and is refused, as is an empty path. After a normal last
    // part, start is size + 1 and the loop ends.
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty() || part.starts_with('.') || part.find(':') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file still counts as read: copying no characters marks the output stream as failed,
    // not the input, so the result is an empty string.
    if (in.bad()) return std::nullopt;
    return std::move(out).str();
}

http::Response file_response(const Options& options, std::string_view path, std::string body) {
    http::Response r{200, {{"Content-Type", std::string(mime_for(path))}}, std::move(body)};
    if (path == "index.html" && !options.content_security_policy.empty())
        r.headers.push_back({"Content-Security-Policy", options.content_security_policy});
    return r;
}

} // namespace

Dist::Dist(std::vector<File> files) : files_(std::move(files)) {
    // get() does a binary search, so the table must be in path order whatever order the caller
    // supplied.
    std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.path < b.path; });
}

std::optional<std::string_view> Dist::get(std::string_view path) const {
    std::string wanted(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    auto it = std::lower_bound(files_.begin(), files_.end(), wanted,
                               [](const File& f, const std::string& p) { return f.path < p; });
    // lower_bound gives the first entry not less than the wanted path, which may be a different
    // file or the end.
    if (it == files_.end() || it->path != wanted) return std::nullopt;
    return it->bytes;
}

std::string_view mime_for(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const auto ext = path.substr(dot + 1);
    for (const auto& [e, type] : kTypes)
        if (e == ext) return type;
    if (ext == "ttf") return "font/ttf";
    return "application/octet-stream";
}

std::optional<fs::path> override_dir(const char* value) {
    if (value == nullptr) return std::nullopt;
    const fs::path folder(value);
    std::error_code ec;
    if (fs::is_regular_file(folder / "index.html", ec)) {
        log_plain("[statics] frontend from {}", folder.string());
        return folder;
    }
    log_plain("[statics] no index.html under {} \u2014 serving the embedded bundle", folder.string());
    return std::nullopt;
}

http::Response serve(const Options& options, std::string_view target) {
    const std::string path = request_path(target);
    if (options.folder) {
        if (plain_relative(path)) {
            if (auto body = read_file(*options.folder / path)) return file_response(options, path, std::move(*body));
        }
        if (auto index = read_file(*options.folder / "index.html"))
            return file_response(options, "index.html", std::move(*index));
    } else {
        if (auto bytes = options.dist.get(path)) return file_response(options, path, std::string(*bytes));
        // The fallback passes "index.html" instead of the requested path, so the content type and
        // policy header fit the page that is sent.
        if (auto index = options.dist.get("index.html"))
            return file_response(options, "index.html", std::string(*index));
    }
    return http::Response::text(404, std::string(kMissingBundle));
}

} // namespace tavix::studio::server::statics

#pragma once
// The files of the built web interface in served mode: every request that no API route takes
// gets a file of the embedded table (or, for development, of the folder named by
// TAVIX_STUDIO_WEB_DIST), with the index page for any path that names no file.
#include "common/http/message.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio::server::statics {

// The HTTP server of common/http, not the studio's HTTP client (studio/core/http).
namespace http = ::tavix::http;

struct File {
    std::string_view path; // "index.html", "assets/index-1a2b3c4d.js"
    std::string_view bytes;
};

// The embedded table: sorted by path, bytes borrowed from the program image.
class Dist {
public:
    Dist() = default;
    explicit Dist(std::vector<File> files);
    // Backslashes count as "/"; exact match.
    std::optional<std::string_view> get(std::string_view path) const;
    bool empty() const { return files_.empty(); }

private:
    std::vector<File> files_;
};

// The content type for a path's extension (compared case-sensitively).
std::string_view mime_for(std::string_view path);

inline constexpr std::string_view kMissingBundle =
    "Tavix Studio's frontend bundle is missing. Build it with `cd studio/web && npm ci && npm run build`, then "
    "restart the server.";

struct Options {
    Dist dist;
    // Sent with the index page: it renders text that agents and models wrote.
    std::string content_security_policy;
    // A development folder that replaces the table (TAVIX_STUDIO_WEB_DIST), when it holds
    // index.html.
    std::optional<std::filesystem::path> folder;
};

// The folder setting from TAVIX_STUDIO_WEB_DIST, with its one diagnostic line.
std::optional<std::filesystem::path> override_dir(const char* value);

// The answer for a request target (its query is ignored).
http::Response serve(const Options& options, std::string_view target);

} // namespace tavix::studio::server::statics

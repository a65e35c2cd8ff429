#pragma once
// A small router over the server core: routes by method and path, raw target or path prefix,
// with the standard 404 and 405 answers.
#include "common/http/server.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tavix::http {

// Routes are tried in the order they were added; the first whose method and target both
// match handles the request. Paths compare byte for byte, still percent-encoded.
class Router {
public:
    // Any method, known to HTTP or not.
    static constexpr std::string_view kAnyMethod = "";

    // The request's path (target without its query) equals `path`.
    Router& on(std::string method, std::string path, Handler handler);
    // The path starts with `prefix`; the handler finds the rest in Request::path_tail.
    Router& on_prefix(std::string method, std::string prefix, Handler handler);
    // The whole request target, query included, equals `target` byte for byte.
    Router& on_target(std::string method, std::string target, Handler handler);
    // What answers when no route's target matches (instead of 404).
    Router& otherwise(Handler handler);

    // The router as the server's handler; later changes to the router do not reach it.
    Handler handler() const;

private:
    enum class Match { Path, Prefix, Target };
    struct Route {
        std::string method;
        Match match;
        std::string pattern;
        Handler handler;
    };
    struct Table {
        std::vector<Route> routes;
        Handler otherwise;
    };
    static void route(const Table& table, Request request, Reply reply);

    Table table_;
};

// "404 not found": text/plain.
Response not_found();
// "405 method not allowed" with an Allow header listing `allowed` (comma-separated).
Response method_not_allowed(const std::vector<std::string>& allowed);

} // namespace tavix::http

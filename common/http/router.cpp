/*
 * Collects routes in a table and answers requests from a fixed copy of it. The registering methods
 * append and return the router for chaining; handler() copies the table into shared const storage,
 * which requests on several threads can read without a lock. route() walks that copy in order and
 * ends in a route's handler, a 405, the fallback or a 404.
 */
#include "common/http/router.hpp"

#include <algorithm>

namespace tavix::http {

Router& Router::on(std::string method, std::string path, Handler handler) {
    table_.routes.push_back({std::move(method), Match::Path, std::move(path), std::move(handler)});
    return *this;
}

Router& Router::on_prefix(std::string method, std::string prefix, Handler handler) {
    table_.routes.push_back({std::move(method), Match::Prefix, std::move(prefix), std::move(handler)});
    return *this;
}

Router& Router::on_target(std::string method, std::string target, Handler handler) {
    table_.routes.push_back({std::move(method), Match::Target, std::move(target), std::move(handler)});
    return *this;
}

Router& Router::otherwise(Handler handler) {
    table_.otherwise = std::move(handler);
    return *this;
}

Handler Router::handler() const {
    auto table = std::make_shared<const Table>(table_);
    return [table](Request request, Reply reply) { route(*table, std::move(request), std::move(reply)); };
}

void Router::route(const Table& table, Request request, Reply reply) {
    const std::string_view path = request.path();
    std::vector<std::string> allowed;
    for (const Route& r : table.routes) {
        bool fits = false;
        switch (r.match) {
        case Match::Path:
            fits = path == r.pattern;
            break;
        case Match::Prefix:
            fits = path.starts_with(r.pattern);
            break;
        case Match::Target:
            fits = request.target == r.pattern;
            break;
        }
        if (!fits) continue;
        if (r.method.empty() || r.method == request.method) {
            // Copied out before the request is moved away, as path is a view into its target. With
            // the prefix "/files/", "/files/a/b" leaves "a/b".
            if (r.match == Match::Prefix) request.path_tail = std::string(path.substr(r.pattern.size()));
            r.handler(std::move(request), std::move(reply));
            return;
        }
        // The target fits but the method does not: note it for the Allow header and go on, since a
        // later route may still take the request.
        if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end()) allowed.push_back(r.method);
    }
    // A target known under other methods gets 405 even when a fallback is set.
    if (!allowed.empty()) {
        std::move(reply).send(method_not_allowed(allowed));
    } else if (table.otherwise) {
        table.otherwise(std::move(request), std::move(reply));
    } else {
        std::move(reply).send(not_found());
    }
}

Response not_found() {
    return Response::text(404, "not found\n");
}

Response method_not_allowed(const std::vector<std::string>& allowed) {
    std::string list;
    for (const auto& m : allowed) {
        if (!list.empty()) list += ", ";
        list += m;
    }
    return Response::text(405, "method not allowed\n").with_header("Allow", std::move(list));
}

} // namespace tavix::http

// The window module's entry, and what it borrows of the program: the log, the checks and the
// page bridge's texts are the program's own, reached through the table the program hands over,
// so the process keeps one of each (one log sink among them).
#include "common/check.hpp"
#include "common/log.hpp"
#include "studio/app/shell/bridge.hpp"
#include "studio/app/shell/gtk_app.hpp"
#include "studio/app/shell/window_module.hpp"

#include <cstdlib>

namespace tavix::studio::shell {
namespace {
const ProgramEntry* program = nullptr;
}

std::string bridge_script() {
    return program->bridge_script();
}

std::expected<Request, BadRequest> parse_request(std::string_view message) {
    return program->parse_request(message);
}

std::string settle_script(std::uint64_t id, bool ok, const json::Json& value) {
    return program->settle_script(id, ok, value);
}

std::string event_script(std::string_view name, const json::Json& payload) {
    return program->event_script(name, payload);
}

std::string origin_of_uri(std::string_view uri) {
    return program->origin_of_uri(uri);
}

bool ScriptQueue::offer(std::string script, Kind kind) {
    return program->queue_offer(*this, std::move(script), kind);
}

std::deque<std::string> ScriptQueue::loaded() {
    return program->queue_loaded(*this);
}

void ScriptQueue::loading() {
    program->queue_loading(*this);
}

} // namespace tavix::studio::shell

namespace tavix {

void log_line(std::string_view area, std::string_view message) {
    studio::shell::program->log_line(area, message);
}

void log_plain(std::string_view message) {
    studio::shell::program->log_plain(message);
}

void check_failed(std::string_view expression, std::string_view detail, std::source_location where) {
    studio::shell::program->check_failed(expression, detail, where);
    std::abort();
}

} // namespace tavix

extern "C" __attribute__((visibility("default"))) const tavix::studio::shell::ModuleEntry*
tavix_studio_window_entry(const tavix::studio::shell::ProgramEntry* from) {
    using namespace tavix::studio::shell;
    if (!from || from->version != kWindowModuleVersion) return nullptr;
    program = from;
    return &gtk_module_entry();
}

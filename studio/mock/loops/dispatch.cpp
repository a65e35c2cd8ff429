// Every message a client sends on a connection: requests, notifications and the client's
// answers to the server's own questions. Writes at most one answer per request; the answers
// of "run" and "auth.login" are written later by their own threads.
#include "studio/mock/loops/asking.hpp"
#include "studio/mock/loops/server.hpp"
#include "studio/mock/loops/sync.hpp"
#include "studio/mock/loops/written.hpp"

#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/message.hpp"
#include "studio/wire/loops_wire/methods.hpp"
#include "studio/wire/loops_wire/usage_report.hpp"
#include "studio/wire/records/component_model.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tavix::studio::tavix_studio_mock::loops {

namespace {

// Folds every decoding error into an empty result, which handle_request answers as invalid
// parameters and handle ignores for a cancel.
template <typename T> std::optional<T> read_params(const Json& params) {
    auto v = json::from_json<T>(params);
    if (!v) return std::nullopt;
    return std::move(*v);
}

} // namespace

// Missing, non-object and non-string input all give an empty string, so a caller cannot tell an
// absent parameter from an empty one.
std::string string_param(const Json& params, std::string_view name) {
    if (!params.is_object()) return {};
    auto it = params.find(std::string(name));
    return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent or non-array "paths" gives no value, while an empty array gives an empty list. Entries
// that are not strings are dropped: ["a", 3] becomes ["a"].
std::optional<std::vector<std::string>> path_list(const Json& params) {
    if (!params.is_object()) return std::nullopt;
    auto it = params.find("paths");
    if (it == params.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& p : *it) {
        if (p.is_string()) out.push_back(p.get<std::string>());
    }
    return out;
}

// Sorts a message by its fields: without an id it is a notification, with an id but no method it
// answers a prompt, and with both it is a request. Fields of the wrong type count as absent.
void Shared::handle(std::uint64_t connection, const WriterRef& writer, const PromptsRef& prompts, ProjectRef& project,
                    const Json& message) {
    std::optional<std::string> method, id;
    Json params;
    if (message.is_object()) {
        if (auto it = message.find("method"); it != message.end() && it->is_string()) method = it->get<std::string>();
        // Only a string id is accepted. A message with a numeric id is therefore handled as a
        // notification and gets no answer.
        if (auto it = message.find("id"); it != message.end() && it->is_string()) id = it->get<std::string>();
        if (auto it = message.find("params"); it != message.end()) params = *it;
    }
    if (!id) {
        if (method != wire::method::kCancelRequest) return;
        auto cancel_params = read_params<wire::cancel::CancelParams>(params);
        if (!cancel_params) return;
        // The behaviour hears of the cancel before the run is cancelled, and only when this
        // connection has a project. The cancel itself does not depend on a project.
        if (project) project->behaviour->heard_cancel(*cancel_params);
        cancel(connection, cancel_params->id, wire::cancel::cancelled_by(cancel_params->reason));
        return;
    }
    if (!method) {
        auto it = message.find("result");
        // Only a string result counts as an answer. An error reply or a result of another type is
        // delivered to the asker as a refusal.
        if (it != message.end() && it->is_string())
            prompts->deliver(*id, it->get<std::string>());
        else
            prompts->deliver(*id, fail("the prompt was refused"));
        return;
    }
    handle_request(connection, writer, prompts, project, *id, *method, params);
}

// Tries the methods in order, with hello and project.open first because they work without a
// project. Everything below the project check may dereference project. Branches either write one
// answer and return, or hand the writer to a run or thread that answers later.
void Shared::handle_request(std::uint64_t connection, const WriterRef& writer, const PromptsRef& prompts,
                            ProjectRef& project, const std::string& id, const std::string& method, const Json& params) {
    auto answer = [&](Json result) { write(writer, success(id, std::move(result))); };
    auto refuse = [&](std::int64_t code, std::string_view text) { write(writer, failure(id, code, text)); };
    auto invalid = [&] { refuse(wire::error_code::kInvalidParams, wire::invalid_params_text(method)); };
    auto failed = [&](std::string_view text) { refuse(wire::error_code::kFailed, text); };

    if (method == wire::method::kHello) return answer(written_value(hello));
    if (method == wire::method::kProjectOpen) {
        // One connection keeps one project. A failed open leaves the reference unset, so the
        // client can try again.
        if (project) return refuse(wire::error_code::kInvalidRequest, wire::kAlreadyOpenText);
        auto open_params = read_params<wire::ProjectOpenParams>(params);
        if (!open_params) return invalid();
        auto opened = open_project(*open_params);
        if (!opened) return failed(opened.error());
        project = opened->second;
        return answer(written_value(wire::ProjectOpenResult{opened->first, std::nullopt}));
    }
    if (!project) {
        if (hello.protocol_version > 5) return refuse(wire::error_code::kInvalidRequest, wire::kNoProjectText);
        // An older client opens no project: it works on the folder the server published in.
        if (!descriptor_path.has_parent_path()) {
            std::fputs("a record lives in a directory\n", stderr);
            std::abort();
        }
        // The same folder serves as both the source and the output of the implicitly opened
        // project.
        const auto folder = descriptor_path.parent_path();
        auto opened = open_project(wire::ProjectOpenParams{.repo = folder, .out = folder});
        if (!opened) return failed(opened.error());
        // Stored in the caller's reference, so later requests on it skip the implicit open.
        project = opened->second;
    }
    // Borrowed from the project, so it is good only within this call; the login thread below takes
    // the shared pointer instead.
    const Behaviour& behaviour = *project->behaviour;

    // The prefix claims every "server." method, so an unknown one is answered by sync::answer and
    // never reaches the fallback at the end.
    if (method.starts_with("server.")) {
        auto value = sync::answer(behaviour, method, params);
        if (!value) return refuse(value.error().code, value.error().message);
        return answer(std::move(*value));
    }
    if (method == wire::method::kRun) {
        auto command = read_params<wire::RunCommand>(params);
        if (!command) return invalid();
        // The scan scope is settled before a description is stored or a run is made, so a refused
        // revision leaves neither behind.
        if (command->scan_scope_revision) {
            if (auto begun = project->scan_scope.begin(*command->scan_scope_revision, behaviour.scan_files()); !begun)
                return failed(begun.error());
        }
        // Both fields are needed, and they are read here because the command is moved into the run
        // just below.
        if (command->scope && command->definition) project->described.add(*command->scope, *command->definition);
        auto run = std::make_shared<Run>();
        run->command = std::move(*command);
        run->request_id = id;
        run->project = project;
        run->writer = writer;
        run->prompts = prompts;
        run->connection = connection;
        // The run carries its request id and writer, since nothing is written to the client from
        // this branch once it has started.
        start(std::move(run));
        return;
    }
    if (method == wire::method::kStatus) return answer(written_value(wire::StatusResult{status(project)}));
    if (method == wire::method::kSessionClose) {
        behaviour.close_session(string_param(params, "session"));
        return answer(nullptr);
    }
    if (method == wire::method::kSnapshotExport || method == wire::method::kSnapshotImport) {
        auto snap = read_params<wire::SnapshotParams>(params);
        if (!snap) return invalid();
        auto done = method == wire::method::kSnapshotExport ? behaviour.export_snapshot(*snap)
                                                            : behaviour.import_snapshot(*snap);
        if (!done) return failed(done.error());
        return answer(written_value(*done));
    }
    if (method == "models") return answer(written_value(behaviour.models()));
    if (method == "models.catalogued") return answer(behaviour.catalogued(string_param(params, "model")));
    if (method == "usage.report") {
        auto report_params = read_params<wire::UsageReportParams>(params);
        if (!report_params) return invalid();
        auto report = behaviour.usage_report(report_params->period);
        if (!report) return failed(report.error());
        return answer(written_value(*report));
    }
    if (method == "auth.providers") return answer(written_value(behaviour.providers()));
    if (method == "auth.login") {
        // The detached thread can outlive this call, so it captures the shared pointer and the
        // other values by copy rather than by reference.
        auto behaviour_ref = project->behaviour;
        std::string provider = string_param(params, "providerId");
        try {
            std::thread([behaviour_ref, id, provider, writer, prompts] {
                asking::login(behaviour_ref, id, provider, writer, prompts);
            }).detach();
        } catch (const std::system_error&) {
            std::fputs("failed to spawn thread\n", stderr);
            std::abort();
        }
        return;
    }
    if (method == "auth.logout") {
        auto done = behaviour.logout(string_param(params, "providerId"));
        if (!done) return failed(done.error());
        return answer(nullptr);
    }
    if (method == "scan.scope.get")
        return answer(written_value(project->scan_scope.snapshot(behaviour.scan_files(), behaviour.components())));
    if (method == "scan.scope.set") {
        auto set_params = read_params<wire::ScanScopeSetParams>(params);
        // A request that changes nothing is refused as invalid instead of being answered with the
        // current scope.
        if (!set_params || set_params->changes.empty()) return invalid();
        const auto files = behaviour.scan_files();
        // Taken before set so that the folders being read before and after the change can be
        // compared.
        const auto earlier = project->scan_scope.snapshot(files, behaviour.components());
        auto now = project->scan_scope.set(*set_params, files, behaviour.components());
        if (!now) return failed(now.error());
        bool stopped_reading = false;
        for (const auto& folder : earlier.folders) {
            if (!folder.reading) continue;
            bool still = false;
            // A folder has stopped when no folder with its path is still being read, which covers
            // both one that was switched off and one that is gone from the new list.
            for (const auto& f : now->folders) still = still || (f.path == folder.path && f.reading);
            stopped_reading = stopped_reading || !still;
        }
        if (stopped_reading) {
            cancel_scoped(project);
            // The snapshot is taken again after the scoped runs are cancelled, so the answer
            // describes the scope after the cancel rather than before it.
            return answer(written_value(project->scan_scope.snapshot(files, behaviour.components())));
        }
        return answer(written_value(*now));
    }
    if (method == "scan.scope.start") {
        auto start_params = read_params<wire::ScanScopeStartParams>(params);
        if (!start_params) return invalid();
        if (auto ok = project->scan_scope.authorize(start_params->revision, behaviour.scan_files()); !ok)
            return failed(ok.error());
        return answer(nullptr);
    }
    if (method == "scan.forgetKept") {
        behaviour.forget_kept(std::nullopt);
        return answer(nullptr);
    }
    // Component methods are tried last; an empty result means the method is unknown there too,
    // which leads to the refusal below.
    if (auto done = handle_component_method(project, id, method, params)) return write(writer, *done);
    refuse(wire::error_code::kMethodNotFound, wire::unsupported_method_text(method));
}

} // namespace tavix::studio::tavix_studio_mock::loops

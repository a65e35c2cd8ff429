/*
 * Splits the work in two: start_state_at checks the call, records a run and answers with its id,
 * while a spawned state_at_task does the slow part. The task checks the commit out into a scratch
 * worktree, runs the workflow there, reads the source and summary of components left waiting for a
 * state, and offers their models to the real project. It files those states last, after the
 * worktree has been closed. Both halves meet in the run store under the run id, which is also the
 * session name in the loop runner.
 */
#include "studio/core/mcp/operator/state_at.hpp"
#include "studio/core/rt/rt.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/mcp/boundary/project_dir.hpp"
#include "studio/core/mcp/catalog/args.hpp"
#include "studio/core/mcp/handlers/run_command.hpp"
#include "studio/core/mcp/operator/start_run.hpp"
#include "studio/core/mcp/operator/workflow.hpp"
#include "studio/core/store/project_keys.hpp"
#include "studio/core/store/project_store.hpp"
#include "studio/core/store/worktree_stores.hpp"

#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tavix::studio::mcp {

namespace fs = std::filesystem;
namespace lw = loops_wire;
using json::Json;
using runs::ScopeStatus;

namespace {

// The worktree's project stores outlive the run this long (a read of them may still be on
// its way), and stale scratch stores are swept at this age.
constexpr std::chrono::seconds kScratchStoreLife{360};

// Folder and arguments are taken by value and moved into the closure, so nothing points at the
// caller's storage while git runs and this coroutine is suspended.
rt::Task<Result<std::string>> git(fs::path folder, std::vector<std::string> args) {
    auto run = [folder = std::move(folder), args = std::move(args)] { return store::git(folder, args); };
    co_return co_await rt::blocking(std::move(run));
}

std::string path_text(const fs::path& p) {
    return lossy_utf8(p.native());
}

// The whole summary's "model" member, when present and not null.
const Json* model_of(const Json& summary) {
    if (!summary.is_object()) return nullptr;
    auto it = summary.find("model");
    if (it == summary.end() || it->is_null()) return nullptr;
    return &*it;
}

// Yields the state as Json, or the error text of the first request that failed; source gathered
// before a failed page is dropped with it. Pages are joined in order: "ab" with a nextCursor, then
// "cd" without one, give "abcd".
rt::Task<std::variant<Json, std::string>> read_state(LoopsClientPtr client, std::string component) {
    auto summary = co_await whole_summary(client, component);
    if (!summary) co_return std::move(summary.error());
    // Without a model no source is requested: null here means "not modelled", which differs from
    // the empty string a modelled component with no source text would give.
    if (!model_of(*summary)) co_return Json{{"source", nullptr}, {"summary", std::move(*summary)}};
    std::string source;
    std::optional<std::string> cursor;
    for (;;) {
        Json params{{"component", component}, {"kind", "source"}};
        if (cursor) params["cursor"] = *cursor;
        auto page = co_await client->call_classed<Json>("read.componentEntry", std::move(params));
        if (!page) co_return std::move(page.error().message);
        // Cleared before the reply is examined, so a page without a string nextCursor ends the
        // loop. Keeping the old value would request the same page for ever.
        cursor.reset();
        if (page->is_object()) {
            if (auto s = page->find("source"); s != page->end() && s->is_string())
                source += s->get_ref<const std::string&>();
            if (auto n = page->find("nextCursor"); n != page->end() && n->is_string()) cursor = n->get<std::string>();
        }
        if (!cursor) break;
    }
    co_return Json{{"source", std::move(source)}, {"summary", std::move(*summary)}};
}

// Carries a model of the revision over into the project when the project has none.
rt::Task<bool> land_model(LoopsClientPtr project_client, const lw::RunCommand& run_command,
                          const std::string& component, const Json& state) {
    // The basis names the model that the landing run is asked to carry over; left empty, it means
    // there is nothing to land.
    std::string basis;
    if (const Json* model = model_of(state.is_object() && state.contains("summary") ? state["summary"] : Json()))
        if (model->is_object())
            if (auto b = model->find("basis"); b != model->end() && b->is_string()) basis = b->get<std::string>();
    auto here = co_await whole_summary(project_client, component);
    const bool modelled_here = here && model_of(*here);
    if (basis.empty() || modelled_here) co_return false;

    // The landing run starts as a copy of the workflow's command, so it keeps the session and the
    // models chosen. The name, scope and basis are replaced, and the workflow's component list,
    // one_pass and force are cleared so they don't shape this run.
    lw::RunCommand command = run_command;
    command.name = "modeling";
    command.scope = component;
    command.land_model = basis;
    command.components.reset();
    command.one_pass.reset();
    command.force.reset();
    auto started = co_await project_client->start_run(std::move(command));
    if (!started) {
        log_plain("[run_state_at] landing {}: {}", component, started.error());
        co_return false;
    }
    // Stays false unless a modeling step ends as Done, so a stream that closes early counts as not
    // landed.
    bool landed = false;
    for (;;) {
        auto event = co_await started->events.recv();
        if (!event) break;
        if (auto* step = std::get_if<loops::run_event::Step>(&*event)) {
            // Steps of other loops may end in the same stream; their outcome says nothing about
            // the landing and is passed over.
            if (auto* ended = std::get_if<lw::step::Ended>(&step->step); ended && ended->loop == "modeling") {
                landed = ended->outcome == lw::StepOutcome::Done;
                if (!ended->problems.empty())
                    log_plain("[run_state_at] landing {}: {}", component, fmt::join(ended->problems, "; "));
            }
        } else if (auto* question = std::get_if<loops::run_event::Permission>(&*event)) {
            (void)co_await project_client->answer_permission(question->request_id, lw::PermissionAnswer::Reject);
        } else if (auto* end = std::get_if<loops::run_event::Ended>(&*event)) {
            // An error at the end of the run outweighs an earlier Done step.
            if (auto* error = std::get_if<loops::RunError>(&end->outcome)) {
                log_plain("[run_state_at] landing {}: {}", component, loops::debug_text(*error));
                landed = false;
            }
            break;
        }
    }
    co_return landed;
}

// A read of the worktree's stores may still be on its way when the run ends.
rt::Task<void> delete_stores_later(std::vector<fs::path> stores) {
    // The coroutine owns its list, so it needs nothing from the finished run. If the process exits
    // during the wait the stores stay on disk; the sweep in start_state_at is given the same age.
    co_await rt::sleep_for(kScratchStoreLife);
    for (const auto& store : stores)
        if (auto deleted = store::delete_store(store); !deleted)
            log_plain("[run_state_at] deleting {}: {}", path_text(store), deleted.error());
}

} // namespace

Result<fs::path> make_scratch(const fs::path& root, const std::string& run_id) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(fmt::format("create {}: {}", path_text(root), ec.message()));
    // mkdtemp overwrites the six X's in place, which is why the name is a writable string. Process
    // 4242 and run-3 might get "4242-run-3-aB3dE9".
    std::string name = (root / fmt::format("{}-{}-XXXXXX", ::getpid(), run_id)).native();
    if (!::mkdtemp(name.data()))
        return fail(fmt::format("create a folder in {}: {}", path_text(root), std::strerror(errno)));
    return fs::path(name);
}

// True while the workflow has left a result but the scope is still Running, which is the gap that
// file_state fills later. An unknown run or component, and a scope that already ended, give false.
bool awaits_state(runs::RunStore& store, const std::string& run_id, const std::string& component) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end()) return false;
    auto scope = run->second.components.find(component);
    return scope != run->second.components.end() && scope->second.status == ScopeStatus::Running &&
           scope->second.result.has_value();
}

void complete_project(runs::RunStore& store, const std::string& run_id) {
    auto held = store.lock();
    auto run = held->find(run_id);
    if (run == held->end() || !run->second.project_scope) return;
    auto& whole = *run->second.project_scope;
    // A scope that has already ended keeps its status and message, so a failure is not painted
    // over as completed.
    if (whole.status == ScopeStatus::Queued || whole.status == ScopeStatus::Running) {
        whole.status = ScopeStatus::Completed;
        whole.message = "Completed";
    }
}

rt::Task<ReadAt> read_at(RunContext run, StateRead read) {
    ReadAt out;
    // The project scope is failed first because the queued components are then finished from it.
    // The scratch path is left in place, so close_scratch still removes a worktree that was
    // already added.
    auto give_up = [&](const std::string& text) {
        fail_scope(*run.store, read.run_id, std::nullopt, text);
        finish_queued_components_from_project(*run.store, read.run_id);
        out.worktree_project.reset();
        out.entries.clear();
    };

    auto scratch = make_scratch(read.scratch_root, read.run_id);
    if (!scratch) {
        give_up(scratch.error());
        co_return out;
    }
    // Named, not a braced list in the await: g++ 12 cannot place that list's array in a coroutine frame.
    std::vector<std::string> add{"worktree", "add", "--detach", "--end-of-options", path_text(*scratch), read.commit};
    // Git accepts a folder that already exists as long as it is empty, as the one from mkdtemp is.
    auto added = co_await git(read.project, std::move(add));
    if (!added) {
        // Only the empty folder made above: a worktree git refused to create is not ours to remove.
        std::error_code ec;
        fs::remove(*scratch, ec);
        give_up(added.error());
        co_return out;
    }
    // Set only once git has made the worktree. From here on every return hands close_scratch
    // something to remove.
    out.scratch = *scratch;
    // The worktree holds the whole repository, while the project may be a subfolder of it. With
    // the prefix "apps/web" the project is opened at <scratch>/apps/web.
    const auto prefix = store::git_prefix(read.project);
    const fs::path worktree = prefix ? *scratch / *prefix : *scratch;

    auto client = co_await run.services->client(run.ctx, worktree);
    if (!client) {
        give_up(client.error());
        co_return out;
    }
    out.worktree_project = worktree;

    if (!read.components.empty()) {
        if (auto rows = co_await (*client)->components(); rows) {
            // The project scope is completed ahead of the workflow only if each requested
            // component is already a User row at this revision. One missing name, or a listing
            // that fails, leaves the scope as it was.
            const bool all_user = std::all_of(read.components.begin(), read.components.end(), [&](const auto& c) {
                return std::any_of(rows->begin(), rows->end(), [&](const records::ComponentRow& r) {
                    return r.key == c && r.role == lock::Role::User;
                });
            });
            if (all_user) complete_project(*run.store, read.run_id);
        }
        co_await run_workflow(run, read.command, worktree, read.run_id, read.components, *client, false);
        for (const auto& component : read.components) {
            // A component named twice is read twice, since filing happens later and its scope
            // still waits at the second pass.
            if (!awaits_state(*run.store, read.run_id, component)) continue;
            auto state = co_await read_state(*client, component);
            out.entries.push_back(StateEntry{component, std::move(state)});
        }
    }
    // Closed after the last read through the worktree's client and before the landings, which use
    // a session of the same id in the real project.
    co_await run.ctx->loop_runner().close_session(worktree, read.run_id);

    auto project_client = co_await run.services->client(run.ctx, read.project);
    if (!project_client) {
        log_plain("[run_state_at] opening {}: {}", path_text(read.project), project_client.error());
    } else {
        // Landing is an extra: if the project can't be opened the states are still returned, just
        // without a "landed" member. Entries that hold an error text are passed over.
        for (auto& entry : out.entries) {
            auto* state = std::get_if<Json>(&entry.state);
            if (!state) continue;
            const bool landed = co_await land_model(*project_client, read.command, entry.component, *state);
            // False covers several cases alike: no model to carry over, a project that already has
            // one, and a landing that failed.
            if (state->is_object()) (*state)["landed"] = landed;
        }
    }
    co_await run.ctx->loop_runner().close_session(read.project, read.run_id);
    co_return out;
}

// Runs git and deletes files synchronously, so state_at_task calls it through rt::blocking and not
// on the executor.
void close_scratch(const Ctx& ctx, const fs::path& project, const ReadAt& read, const fs::path& data_dir) {
    std::vector<fs::path> stores;
    if (read.worktree_project) {
        ctx->loop_runner().forget(*read.worktree_project);
        stores = store::locate(data_dir, *read.worktree_project);
    }
    std::error_code ec;
    if (read.scratch && fs::exists(*read.scratch, ec)) {
        auto removed =
            store::git(project, {"worktree", "remove", "--force", "--end-of-options", path_text(*read.scratch)});
        if (!removed) {
            log_plain("[run_state_at] removing {}: {}", path_text(*read.scratch), removed.error());
            // When git declines, the folder is deleted directly; the prune that follows then drops
            // git's record of a worktree whose folder is gone.
            fs::remove_all(*read.scratch, ec);
        }
    }
    (void)store::git(project, {"worktree", "prune"});
    if (stores.empty()) return;
    (void)rt::spawn(delete_stores_later(std::move(stores)));
}

rt::Task<void> state_at_task(RunContext run, StateRead read) {
    // Copied out first because read is moved into read_at, and these three are still needed after
    // it returns.
    const fs::path project = read.project;
    const fs::path data_dir = read.data_dir;
    const std::string run_id = read.run_id;
    ReadAt done = co_await read_at(run, std::move(read));
    // Capturing by reference works because this frame, with done in it, stays alive until the
    // await below returns.
    auto close = [&] { close_scratch(run.ctx, project, done, data_dir); };
    co_await rt::blocking(close);
    // Filed last, so whoever sees a component's state in the store finds the cleanup already
    // attempted.
    for (auto& entry : done.entries) file_state(*run.store, run_id, entry.component, std::move(entry.state));
}

// Every check that can refuse the call comes before the record is inserted, so a refused call
// leaves no run behind.
rt::Task<ToolAnswer> start_state_at(RunContext run, Json arguments, std::optional<std::string> project) {
    auto args = catalog::parse_args<catalog::RunStateAtArgs>("run_state_at", arguments);
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (args->components.empty())
        co_return std::unexpected(ToolError::rejected("components must contain at least one component"));
    auto folder = project_dir(run.ctx, project);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    auto client = co_await boundary::loops_client(*run.services, run.ctx, *folder);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto rows = co_await (*client)->components();
    if (!rows) co_return std::unexpected(boundary::from_failure(rows.error()));
    // Names are checked against the project as it is now, not against the revision: a component
    // that existed only at the old commit is refused. One unknown name refuses the whole call.
    const auto known = keys(*rows);
    for (const auto& c : args->components)
        if (std::find(known.begin(), known.end(), c) == known.end())
            co_return std::unexpected(ToolError::rejected(fmt::format("no component named {}", c)));
    // A ref that git could read as an option is refused before git runs at all.
    if (args->ref.starts_with("-"))
        co_return std::unexpected(ToolError::rejected(fmt::format("no commit at '{}'", args->ref)));
    // "^{commit}" follows a tag to its commit and fails for a tree or blob, so "v1.2" is asked as
    // "v1.2^{commit}". The id printed is what gets checked out later, even if the branch moves
    // meanwhile.
    std::vector<std::string> rev_parse{"rev-parse", "--verify", "--end-of-options", args->ref + "^{commit}"};
    auto commit = co_await git(*folder, std::move(rev_parse));
    if (!commit)
        co_return std::unexpected(ToolError::rejected(fmt::format("no commit at '{}': {}", args->ref, commit.error())));
    auto data_dir = run.ctx->app_data_dir();
    if (!data_dir) co_return std::unexpected(ToolError{data_dir.error(), hint::kBroke, FailureClass::ToolFailed});
    {
        // Housekeeping for earlier runs; a failed sweep is logged and doesn't stop this one.
        const fs::path dir = *data_dir;
        auto sweep = [dir] { return store::sweep_scratch(dir, kScratchStoreLife); };
        if (auto swept = co_await rt::blocking(std::move(sweep)); !swept)
            log_plain("[run_state_at] sweeping scratch stores: {}", swept.error());
    }
    Json workflow_args{{"components", args->components}};
    auto command = handlers::run_command("run_workflow", workflow_args);
    if (!command) co_return std::unexpected(std::move(command.error()));
    command->reason = "run_state_at";
    command->models = co_await loop_runner::run_models(run.ctx, *client);

    runs::RunRecord record;
    record.tool = "run_state_at";
    record.args = arguments;
    record.project = *folder;
    record.created_at = runs::now_ms();
    record.project_scope = runs::ScopeRecord::queued_with(fmt::format("Checking out {}", args->ref));
    // try_emplace gives a repeated name a single scope: ["a", "a"] makes one record entry, though
    // the task's list keeps both.
    for (const auto& c : args->components)
        record.components.try_emplace(c, runs::ScopeRecord::queued_with("Queued until the run reaches it"));
    std::string run_id;
    {
        // The block releases the store's lock right after the insert, before the coroutine
        // suspends again.
        auto held = run.store->lock();
        run_id = runs::insert_run(*run.store, *held, std::move(record));
    }
    // The id exists only after the insert, so the session is set here. read_at closes the sessions
    // under this same id.
    command->session = run_id;

    // Filled by position. The first two members are both paths and the next two both strings, so a
    // swap within either pair would still compile.
    StateRead read{*folder,          store::scratch_root(*data_dir),
                   *commit,          run_id,
                   args->components, *data_dir,
                   args->model,      std::move(*command)};
    auto executor = co_await boost::asio::this_coro::executor;
    // With no component as key, an exception that ends the task fails the project scope. The
    // answer below doesn't wait for the task.
    spawn_run_task(executor, run, run_id, std::nullopt, state_at_task(run, std::move(read)));
    Json answer{{"runId", run_id}, {"status", "running"}};
    co_return json::to_compact(answer);
}

} // namespace tavix::studio::mcp

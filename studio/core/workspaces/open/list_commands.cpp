/*
 * Removes projects and workspaces from the saved list, and answers the workspace commands with
 * JSON or a status. Both removals keep one order: look up the affected stores, share what is
 * pending in them, save the changed list, and delete stores last, so an error on the way returns
 * before anything is deleted. The sharing step reaches a project's loops client through a small
 * adapter that waits for each reply.
 */
#include "studio/core/workspaces/open/list_commands.hpp"

#include "studio/core/context/ctx.hpp"
#include "studio/core/loop_runner/loop_runner.hpp"
#include "studio/core/loops/client.hpp"
#include "studio/core/loops/server_start.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/rt.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/core/workspaces/open/open.hpp"
#include "studio/core/workspaces/open/saved.hpp"

#include <algorithm>
#include <utility>

namespace tavix::studio::workspaces::open {

namespace fs = std::filesystem;
using json::Json;

namespace {

// A project's loops client as the sharing code asks it: one request, answered in place.
class ClientConnection final : public LiveConnection {
public:
    explicit ClientConnection(loop_runner::ClientPtr client) : client_(std::move(client)) {}

    [[nodiscard]] std::expected<Json, ErrorReply> answer(std::string_view method, const Json& params) override {
        // The interface is a plain call, so the calling thread waits here until the client has
        // replied.
        auto [id, reply] = rt::block_on(client_->answer(std::string(method), params));
        // Kept before the reply is examined, so that finish can close a call that ended in an
        // error too. Only one id is held: finish has to come before the next request, or the
        // earlier call can no longer be closed through this object.
        last_id_ = id;
        if (auto* error = std::get_if<loops::ErrorTriple>(&reply))
            return std::unexpected(ErrorReply{error->code, std::move(error->message), std::move(error->data)});
        return std::move(std::get<Json>(reply));
    }
    // The client keeps its own ledger of calls: this closes the last one.
    void finish(Finish how) override {
        client_->finish(last_id_, how == Finish::Answered
                                      ? loops::rpc::kSucceeded
                                      : loops::rpc::outcome_of(loops_wire::FailureClass::Malformed));
    }

private:
    loop_runner::ClientPtr client_;
    std::string last_id_;
};

} // namespace

ShareContext share_context(const Ctx& ctx) {
    ShareContext share{ctx->open_projects(), ctx->app_data_dir(), {}};
    // The callback holds its own copy of the context handle, because it is called after this
    // function has returned.
    share.client = [ctx](const fs::path& checkout) -> Result<std::shared_ptr<LiveConnection>> {
        auto client = TAVIX_TRY(rt::block_on(ctx->loop_runner().client(ctx, checkout)));
        return std::make_shared<ClientConnection>(std::move(client));
    };
    return share;
}

CommandBuilder loops_command(const Ctx& ctx) {
    // The program comes from this host's resource folder (the shared context's host).
    return [resources = ctx->host().resource_dir()](const fs::path& data_dir) {
        proc::Command command = loops::cli_command(data_dir);
        // Only the program is replaced; whatever else cli_command set up stays as it is.
        command.program = loops::studio_loops_program(resources).string();
        return command;
    };
}

Status remove_project(const Ctx& ctx, std::string_view id, const fs::path& dir) {
    // The folder is made canonical once, and the store lookup, the list change, the closing and
    // the deletion all use that same path.
    const fs::path folder = store::canonical(dir);
    const std::vector<fs::path> stores = TAVIX_TRY(unlisted_stores(ctx, id, {folder}));
    // Must come before the list changes: if sharing fails, the project is still listed and its
    // stores are untouched.
    TAVIX_TRY_VOID(share_pending(share_context(ctx), stores, loops_command(ctx)));
    WorkspacesDoc changed = TAVIX_TRY(update<WorkspacesDoc>(ctx, [&](WorkspacesDoc& doc) -> Result<WorkspacesDoc> {
        WorkspaceEntry* entry = TAVIX_TRY(doc.entry_mut(id));
        // Compared by same_path rather than as plain text. A folder that is not in the list
        // removes nothing and is no error.
        std::erase_if(entry->projects, [&](const fs::path& p) { return paths::same_path(p, folder); });
        return doc;
    }));
    // Closed only after the new list is saved, so a failed save leaves the project open as it was.
    open::close_member(ctx, id, folder);
    delete_unlisted_stores(ctx, changed, {folder});
    return {};
}

Status delete_workspace(const Ctx& ctx, std::string_view id) {
    if (is_open(ctx, id)) return fail("switch to another workspace first");
    const WorkspacesDoc doc = TAVIX_TRY(read(ctx));
    std::vector<fs::path> folders;
    // An unknown id leaves `folders` empty at this point; the update below is what refuses it.
    if (const WorkspaceEntry* entry = doc.entry(id)) folders = entry->projects;
    const std::vector<fs::path> stores = TAVIX_TRY(unlisted_stores(ctx, id, folders));
    TAVIX_TRY_VOID(share_pending(share_context(ctx), stores, loops_command(ctx)));

    using Removed = std::pair<WorkspacesDoc, std::vector<fs::path>>;
    Removed removed = TAVIX_TRY(update<Removed>(ctx, [&](WorkspacesDoc& d) -> Result<Removed> {
        // Looked up again in the document that the update passes in, since the list may have
        // changed after the read above.
        auto at = std::find_if(d.workspaces.begin(), d.workspaces.end(), [&](const auto& e) { return e.id == id; });
        if (at == d.workspaces.end()) return fail(std::string(kNoSuchWorkspace));
        // Moved out before the erase, which destroys the entry; the deletion afterwards needs
        // these folders.
        std::vector<fs::path> gone = std::move(at->projects);
        d.workspaces.erase(at);
        // Otherwise `last` would go on naming a workspace that is no longer there.
        if (d.last == id) d.last.reset();
        return Removed{d, std::move(gone)};
    }));
    delete_unlisted_stores(ctx, removed.first, removed.second);
    return {};
}

} // namespace tavix::studio::workspaces::open

namespace tavix::studio::workspaces::open {

Result<json::Json> workspaces_list(const Ctx& ctx) {
    return to_json(TAVIX_TRY(workspaces::open::list(ctx)));
}

Result<json::Json> workspaces_create(const Ctx& ctx, const std::string& dir) {
    return workspaces::open::to_json(TAVIX_TRY(workspaces::open::create(ctx, dir)));
}

Status workspaces_rename(const Ctx& ctx, const std::string& id, const std::string& name) {
    const std::string trimmed(store::trim_space(name));
    // A name of nothing but spaces is empty after trimming and is refused before the list is
    // touched.
    if (trimmed.empty()) return fail("a workspace needs a name");
    TAVIX_TRY_VOID(workspaces::open::update(ctx, [&](workspaces::open::WorkspacesDoc& doc) -> Status {
        workspaces::open::WorkspaceEntry* entry = TAVIX_TRY(doc.entry_mut(id));
        entry->name = trimmed;
        return {};
    }));
    // The page and the registry show the open workspace's name.
    if (workspaces::open::is_open(ctx, id)) workspaces::open::announce(ctx);
    return {};
}

Result<json::Json> workspaces_add_project(const Ctx& ctx, const std::string& id, const std::string& dir) {
    return workspaces::open::to_json(TAVIX_TRY(workspaces::open::add_project(ctx, id, dir)));
}

Status workspaces_remove_project(const Ctx& ctx, const std::string& id, const std::string& dir) {
    // `dir` may be given in any spelling, because remove_project makes it canonical itself.
    return workspaces::open::remove_project(ctx, id, dir);
}

Status workspaces_delete(const Ctx& ctx, const std::string& id) {
    return workspaces::open::delete_workspace(ctx, id);
}

} // namespace tavix::studio::workspaces::open

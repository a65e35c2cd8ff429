/*
 * Works through a list of stores and tries to empty the outbox of each, stopping with an error at
 * the first that keeps decisions. A store whose recorded checkout is among the open projects goes
 * through push_open and its live connection; the others go through push_closed and a child
 * process. Both routes read the same status shape with push_status_from_json and end in a
 * PushOutcome, whose remaining count decides between going on and failing. Where no status can be
 * read, unpushed counts the outbox afresh, so a push that worked without saying so still passes.
 */
#include "studio/core/workspaces/share_pending.hpp"
#include "common/sys.hpp"

#include "common/text.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/store/text_rules.hpp"
#include "studio/core/store/worktree_stores.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tavix::studio::workspaces {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::string_view kNoCheckout = "its checkout is gone and Studio knows no other checkout of its repository";

// Strings and numbers go through dump, so a string appears quoted and escaped in the message: the
// text done reads as string "done". Sequences and maps are named by kind only, which keeps their
// contents out of the error.
std::string type_of(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
    if (v.is_number()) return fmt::format("number {}", v.dump());
    if (v.is_string()) return fmt::format("string {}", v.dump());
    if (v.is_array()) return "sequence";
    return "map";
}

// A non-negative integer can be held in signed or unsigned form, so both are tested. 4294967295
// passes; 4294967296, -1 and 6.0 all end in the error.
[[nodiscard]] Result<std::uint32_t> read_u32(const Json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    return fail(fmt::format("invalid value: {}, expected u32", type_of(v)));
}

// Null is a success holding an empty optional, which callers can tell apart from the failure for a
// number or a list.
[[nodiscard]] Result<std::optional<std::string>> read_optional_text(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return fail(fmt::format("invalid type: {}, expected a string", type_of(v)));
    return std::optional<std::string>{v.get<std::string>()};
}

// Output that is no JSON and JSON of the wrong shape both give nullopt, which sends push_closed on
// to the error output and exit status.
std::optional<PushStatus> status_from_output(std::string_view out) {
    auto value = json::parse(out);
    if (!value) return std::nullopt;
    auto status = push_status_from_json(*value);
    if (!status) return std::nullopt;
    return std::move(*status);
}

// The folder the command line pushes from: the checkout, else a sibling store's checkout.
std::optional<fs::path> push_folder(const std::optional<fs::path>& checkout, const fs::path& store) {
    if (checkout && sys::is_dir(*checkout)) return checkout;
    // The first sibling whose record can be read and whose folder still exists wins, so the order
    // of store::siblings decides between several.
    for (const auto& sibling : store::siblings(store)) {
        auto doc = store::read_doc(sibling.out);
        if (doc && sys::is_dir(doc->path)) return doc->path;
    }
    return std::nullopt;
}

} // namespace

// Takes a map or a sequence: {"pending": 2, "error": "x"} and [2, "x"] read the same. Other keys
// of a map are ignored, while a sequence of three elements is refused. The two pointers refer into
// value, so nothing is copied before the checks.
Result<PushStatus> push_status_from_json(const Json& value) {
    const Json* pending = nullptr;
    const Json* error = nullptr;
    if (value.is_object()) {
        auto p = value.find("pending");
        if (p == value.end()) return fail("missing field `pending`");
        pending = &*p;
        if (auto e = value.find("error"); e != value.end()) error = &*e;
    } else if (value.is_array()) {
        if (value.empty()) return fail("invalid length 0, expected struct PushStatus with 2 elements");
        if (value.size() > 2) return fail("trailing elements, expected struct PushStatus with 2 elements");
        pending = &value[0];
        // With one element, error stays null and the status carries no reason: [2] means two
        // pending.
        if (value.size() == 2) error = &value[1];
    } else {
        return fail(fmt::format("invalid type: {}, expected struct PushStatus", type_of(value)));
    }
    PushStatus status;
    status.pending = TAVIX_TRY(read_u32(*pending));
    if (error) status.error = TAVIX_TRY(read_optional_text(*error));
    return status;
}

PushOutcome unpushed(const fs::path& store, std::string reason) {
    std::uint64_t n = store::pending(store, store::Decisions::Outbox);
    // The cap matters because a plain cast would wrap: 4294967296 files would become 0, which
    // share_pending takes as fully shared.
    auto capped = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
    return PushOutcome{capped, std::move(reason)};
}

PushOutcome push_open(const ShareContext& ctx, const fs::path& checkout, const fs::path& store) {
    if (!ctx.client) return unpushed(store, "no connection to the project's background process");
    auto client = ctx.client(checkout);
    if (!client) return unpushed(store, client.error());
    auto reply = (*client)->answer(kPushMethod, Json::object());
    // An error reply leaves without finish, which belongs to answered calls only. Past this point
    // each path calls it exactly once.
    if (!reply) return unpushed(store, reply.error().message);
    auto status = push_status_from_json(*reply);
    if (!status) {
        (*client)->finish(LiveConnection::Finish::Malformed);
        return unpushed(store, fmt::format("Studio's background process returned an invalid {} result: {}", kPushMethod,
                                           status.error()));
    }
    (*client)->finish(LiveConnection::Finish::Answered);
    return PushOutcome{status->pending, std::move(status->error)};
}

// Evidence is taken in order: a status on standard output, then the error text, then the exit
// status. The last two carry only a reason, so the count comes from the outbox.
PushOutcome push_closed(const ShareContext& ctx, const CommandBuilder& command, const std::optional<fs::path>& checkout,
                        const fs::path& store) {
    auto folder = push_folder(checkout, store);
    if (!folder) return unpushed(store, std::string(kNoCheckout));
    if (!ctx.data_dir) return unpushed(store, ctx.data_dir.error());
    proc::Command run = command(*ctx.data_dir);
    run.arg("decisions").arg("push").arg(folder->native()).arg("--store").arg(store.native());
    // Drops any working directory the builder set; the folder to push from travels as an argument
    // instead.
    run.cwd.reset();
    auto output = proc::run(run);
    if (!output) return unpushed(store, fmt::format("cannot start Loops: {}", output.error()));
    // The exit status is not consulted here: {"pending": 0} with exit status 3 counts as shared.
    if (auto status = status_from_output(output->out)) return PushOutcome{status->pending, std::move(status->error)};
    std::string err(store::trim_space(lossy_utf8(output->err)));
    if (!err.empty()) return unpushed(store, std::move(err));
    return unpushed(store, fmt::format("Loops failed ({})", output->status_text()));
}

Status share_pending(const ShareContext& ctx, const std::vector<fs::path>& stores, const CommandBuilder& command) {
    const std::vector<fs::path> open = ctx.open_projects;
    for (const auto& store : stores) {
        if (store::pending(store, store::Decisions::Outbox) == 0) continue;
        std::optional<fs::path> checkout;
        if (auto doc = store::read_doc(store)) checkout = doc->path;
        // A store without a readable record has no checkout to compare, so it always takes the
        // closed route.
        bool is_open = checkout && std::any_of(open.begin(), open.end(),
                                               [&](const fs::path& p) { return paths::same_path(p, *checkout); });
        PushOutcome outcome = is_open ? push_open(ctx, *checkout, store) : push_closed(ctx, command, checkout, store);
        // Only the count matters: a reason that comes with zero remaining is dropped.
        if (outcome.remaining == 0) continue;
        std::string where = paths::text(checkout.value_or(store));
        std::string why = outcome.reason.value_or("the push did not say why");
        if (outcome.remaining == 1) return fail(fmt::format("1 decision of {} is not shared yet: {}", where, why));
        return fail(fmt::format("{} decisions of {} are not shared yet: {}", outcome.remaining, where, why));
    }
    return {};
}

} // namespace tavix::studio::workspaces

// An opened project's state, and the files the server writes for its client: drafts and
// trace files in side folders beside the project's "tavix" folder, and git blobs in a
// repository kept in the "tavix" folder itself.
#include "studio/mock/loops/server.hpp"

#include "common/sys.hpp"
#include "studio/core/proc/child_process.hpp"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::tavix_studio_mock::loops {
namespace fs = std::filesystem;

namespace {
// Process-wide counter behind the temporary names in written_beside. fetch_add returns the value
// before the increment, so concurrent writers in this process each get a different number,
// starting at 0.
std::atomic<std::uint64_t> writes{0};

std::string trimmed_text(std::string s) {
    // The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
    // Text made only of these is emptied by the first loop and comes back as an empty string.
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t b = 0;
    while (b < s.size() && space(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt a read before any data arrives, so it is retried rather than
        // taken as the end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs git inside the folder, feeds it the input on stdin and returns its trimmed stdout. Stderr
// is collected too but appears only in the error for a failed run. Every return path has to close
// both pipes' read ends.
[[nodiscard]] Result<std::string> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                          std::string_view input) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail("start git: " + sys::error_text(errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        // Saved first because the close calls below may overwrite errno.
        const int err = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return fail("start git: " + sys::error_text(err));
    }
    proc::Command command{.program = "git", .args = {"-C", folder.string()}};
    for (const auto& a : args) command.args.push_back(a);
    // The parent's copies of the write ends are closed right after this, whether or not the spawn
    // worked. While the parent still held one, read_all would never see end of file.
    auto child = proc::spawn(command, {.stdin_pipe = true, .out = out_pipe[1], .err = err_pipe[1]});
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!child) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail("start git: " + child.error());
    }
    {
        // The inner block limits the life of the stdin handle: it must be gone before the reads
        // below, since a command such as hash-object --stdin keeps reading until its input ends.
        sys::Fd in = child->take_stdin();
        if (auto written = sys::write_all(in.get(), input); !written) {
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
            (void)child->wait();
            return fail("write to git: " + sys::error_text(written.error()));
        }
    }
    std::string out = read_all(out_pipe[0]);
    std::string err = read_all(err_pipe[0]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    auto status = child->wait();
    if (!status) return fail("run git: " + status.error());
    // WEXITSTATUS means something only after a normal exit, so that is tested first; a git killed
    // by a signal counts as a failure too.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        std::string joined;
        for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
        return fail(fmt::format("git {}: {}", joined, trimmed_text(err)));
    }
    return trimmed_text(out);
}

} // namespace

// The id derived from the output path identifies a project. The lock is held from lookup to
// insertion, so two simultaneous opens of the same path end up sharing one Project.
Result<std::pair<std::string, ProjectRef>> Shared::open_project(const wire::ProjectOpenParams& params) {
    auto paths = wire::server_paths(params.out);
    if (!paths) return fail(paths.error());
    std::lock_guard lock(projects_mutex);
    // Opening again returns the existing project as it stands; the behaviour chosen at the first
    // open stays, whatever the new params say.
    if (auto it = projects.find(paths->id); it != projects.end()) return std::pair{it->first, it->second};
    wire::ServerDescriptor there = descriptor;
    there.id = paths->id;
    // Written before the project is registered, so a failed write leaves the map unchanged and a
    // later open starts afresh.
    if (auto written = wire::write_descriptor(paths->descriptor, there); !written) return fail(written.error());
    auto project = std::make_shared<Project>();
    project->tavix_dir = wire::tavix_dir(params.out);
    project->descriptor_path = paths->descriptor;
    project->behaviour = behaviour_for(params);
    projects.emplace(paths->id, project);
    return std::pair{paths->id, project};
}

// Writes a file whole or not at all under its final name, and returns its path. Concurrent writers
// to the same name don't mix their contents: the last rename wins.
Result<fs::path> written_beside(const fs::path& base, std::string_view side, const std::string& file_name,
                                std::string_view contents) {
    fs::path folder = base;
    // Turns the base folder into a sibling: with base "/p/tavix" and side "traces" this gives
    // "/p/tavix.traces", as replace_extension adds the dot itself.
    folder.replace_extension(std::string(side));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", folder.string(), sys::error_text(ec.value())));
    const fs::path target = folder / file_name;
    // Process id and counter keep names apart, for example ".a.json.812.0.tmp". The file sits in
    // the target's own folder because rename can't cross filesystems.
    const fs::path temp = folder / fmt::format(".{}.{}.{}.tmp", file_name, ::getpid(), writes.fetch_add(1));
    // Removes the leftover temporary file with a separate error code, so the reported cause stays
    // the one passed in.
    auto failed = [&](int err) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return fail(fmt::format("write {}: {}", target.string(), sys::error_text(err)));
    };
    {
        auto fd = sys::open(temp.string(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (!fd) return failed(fd.error());
        if (auto w = sys::write_all(fd->get(), contents); !w) return failed(w.error());
    }
    // Replaces any existing target in one step, so a reader sees either the old file or the
    // complete new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
    return target;
}

// Copies the row but swaps each inline trace for a reference to a file holding it as compact JSON.
// Key "cart" and trace "add" give "cart-add.json", overwritten on the next call. The first failed
// write fails the whole row.
Result<records::SpecRow<records::TraceFileRef>> traced(const fs::path& tavix_dir, const std::string& key,
                                                       const records::SpecRow<Json>& row) {
    records::SpecRow<records::TraceFileRef> out;
    out.component = row.component;
    out.main = row.main;
    out.paths = row.paths;
    out.code_basis = row.code_basis;
    out.observations = row.observations;
    out.invariants = row.invariants;
    out.spec_snapshot = row.spec_snapshot;
    out.checked_snapshot = row.checked_snapshot;
    for (const auto& [name, trace] : row.observation_traces) {
        auto file = written_beside(tavix_dir, "traces", fmt::format("{}-{}.json", key, name), json::to_compact(trace));
        if (!file) return fail(file.error());
        out.observation_traces.emplace(name, records::TraceFileRef{*file});
    }
    return out;
}

Result<records::TavixFileRef> stored_blob(const fs::path& folder, std::string_view contents) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("create {}: {}", folder.string(), sys::error_text(ec.value())));
    // Looks for .git in this very folder. Without one, git would search the parent folders and
    // could store the blob in an enclosing repository.
    if (!fs::exists(folder / ".git", ec)) {
        auto init = run_git(folder, {"init", "-q"}, "");
        if (!init) return fail(init.error());
    }
    // With -w git stores the object as well as printing its id. No commit is made, and equal
    // contents give the same id, so repeating a call is harmless.
    auto blob = run_git(folder, {"hash-object", "-w", "--stdin"}, contents);
    if (!blob) return fail(blob.error());
    auto id = records::GitObjectId::parse(*blob);
    if (!id) return fail(id.error());
    return records::TavixFileRef{folder, *id};
}

} // namespace tavix::studio::tavix_studio_mock::loops

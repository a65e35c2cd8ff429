/*
 * Tests and applies fix patches by running git apply as a child process, with the patch on its
 * standard input and its messages read back from standard error. Everything passes through the
 * four-argument git_apply, which builds the command, feeds the patch, drains the messages, waits
 * for the exit and turns the outcome into a Status. Whether a fix is already held is decided by a
 * dry run in reverse. The folder's place in the git tree is looked up once per public operation
 * and handed to each run.
 */
#include "studio/core/loops_view/fix_patch.hpp"

#include "common/sys.hpp"
#include "common/white_space.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/project_keys.hpp"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace tavix::studio::loops_view {

namespace {

constexpr std::string_view kAlreadyHeld = "the code already holds this fix";
constexpr std::string_view kDoesNotApply = "the fix does not apply to the code as it is now: ";

// The lines are views into text, which must outlive them. A final newline adds no empty line and a
// carriage return before a newline is dropped: "a\r\nb\n" gives a and b.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string joined(const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// Writes to a pipe whose reader may already be gone: SIGPIPE is held back on this thread and
// a pending one taken away, so the write fails with EPIPE instead of ending the program.
[[nodiscard]] std::expected<void, int> write_holding_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    auto written = sys::write_all(fd, bytes);
    // The blocked signal is still pending after EPIPE and would be delivered once the old mask
    // returns, so it is taken first. The zero timeout keeps this from waiting when none is
    // pending.
    if (!written && written.error() == EPIPE) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written;
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the cap the bytes are read but dropped, because a child facing a full pipe would
        // block and never exit. The test comes before the append, so the result can exceed the cap
        // by less than one buffer.
        if (out.size() < proc::kOutputCap) out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto [c, used] = decode_utf8(bytes);
        // At least one byte is consumed per round, or the loop would not end. A U+FFFD that is
        // really in the input is told from a decoding failure by its three bytes and copied as it
        // is.
        if (used == 0) used = 1;
        if (c == 0xFFFD && !bytes.starts_with("\xEF\xBF\xBD"))
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(0, used));
        bytes.remove_prefix(used);
    }
    return out;
}

} // namespace

std::vector<std::string> git_apply_args(const std::filesystem::path& folder, std::string_view prefix,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> args{"-C"};
    if (prefix.empty()) {
        args.push_back(folder.string());
        args.push_back("apply");
    } else {
        // Climbs one level for each named part of the prefix and lets --directory put the prefix
        // back in front of the patch's paths. For folder /r/a/b and prefix "a/b/" git runs in
        // /r/a/b/../.. with --directory=a/b/. A slash at the start of the rest adds no level, so
        // doubled slashes do no harm.
        std::filesystem::path top = folder;
        std::string_view rest = prefix;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            if (slash != 0) top /= "..";
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        args.push_back(top.string());
        args.push_back("apply");
        args.push_back("--directory=" + std::string(prefix));
    }
    args.push_back("--verbose");
    for (const auto& word : extra) args.push_back(word);
    args.push_back("-");
    return args;
}

std::string place_in_tree(const std::filesystem::path& folder) {
    return store::git_prefix(folder).value_or("");
}

Status git_apply(const std::filesystem::path& folder, std::string_view patch, const std::vector<std::string>& extra) {
    return git_apply(folder, place_in_tree(folder), patch, extra);
}

Status git_apply(const std::filesystem::path& folder, std::string_view prefix, std::string_view patch,
                 const std::vector<std::string>& extra) {
    proc::Command command{"git", git_apply_args(folder, prefix, extra)};

    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail("start git: " + sys::error_text(errno));
    sys::Fd err_read(err_pipe[0]);
    sys::Fd err_write(err_pipe[1]);
    auto child = proc::spawn(command, proc::ChildStreams{true, -1, err_write.get()});
    // The parent's copy of the write end must be closed, or read_to_end would wait forever for the
    // end of the stream.
    err_write.reset();
    if (!child) return fail("start git: " + child.error());

    std::optional<std::string> handing;
    {
        // The inner scope closes git's input once the patch is written, which is how git learns
        // that the patch is complete. Standard error is read before the wait, so a talkative git
        // cannot block on a full pipe. A failed write is only remembered here, so that the child
        // is still waited for.
        sys::Fd input = child->take_stdin();
        if (auto written = write_holding_sigpipe(input.get(), patch); !written)
            handing = "hand git the patch: " + sys::error_text(written.error());
    }
    const std::string err = lossy_utf8(read_to_end(err_read.get()));
    auto status = child->wait();
    if (handing) return fail(*handing);
    if (!status) return fail("run git: " + status.error());

    const auto lines = lines_of(err);
    std::vector<std::string_view> skipped;
    for (auto line : lines)
        if (line.starts_with("Skipped patch")) skipped.push_back(line);
    // Skipped files are checked before the exit status because git can skip a patch and still exit
    // with 0, which would pass for success.
    if (!skipped.empty()) return fail(joined(skipped));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    std::vector<std::string_view> told;
    // The progress lines that --verbose brings are removed, leaving git's complaints. A git ended
    // by a signal also gets here, and the message may then be empty.
    for (auto line : lines)
        if (!line.starts_with("Checking patch") && !line.starts_with("Applied patch")) told.push_back(line);
    return fail(std::string(trim_white_space(joined(told))));
}

bool patch_applied(const std::filesystem::path& folder, std::string_view patch) {
    return patch_applied(folder, place_in_tree(folder), patch);
}

bool patch_applied(const std::filesystem::path& folder, std::string_view prefix, std::string_view patch) {
    // Succeeds when the patch could be taken back out of the present code; --check leaves the
    // files alone. Any failure reads as not applied, including git not starting.
    return git_apply(folder, prefix, patch, {"--reverse", "--check"}).has_value();
}

std::set<std::string> fixes_held(const std::filesystem::path& folder,
                                 const std::vector<std::pair<std::string, std::string>>& fixes) {
    std::set<std::string> held;
    if (fixes.empty()) return held;
    const std::string prefix = place_in_tree(folder);
    // Each patch is tried by itself against the code as it stands, at the cost of one git run per
    // fix.
    for (const auto& [id, patch] : fixes)
        if (patch_applied(folder, prefix, patch)) held.insert(id);
    return held;
}

Status apply_patch(const std::filesystem::path& folder, std::string_view patch) {
    const std::string prefix = place_in_tree(folder);
    // The reverse check goes first so that a fix already present gets its own message instead of a
    // failed forward check. The forward check then changes nothing, and the last run does the
    // writing; it can still fail if the files change in between.
    if (git_apply(folder, prefix, patch, {"--reverse", "--check"})) return fail(std::string(kAlreadyHeld));
    if (auto checked = git_apply(folder, prefix, patch, {"--check"}); !checked)
        return fail(std::string(kDoesNotApply) + checked.error());
    if (auto applied = git_apply(folder, prefix, patch, {}); !applied)
        return fail(std::string(kDoesNotApply) + applied.error());
    return {};
}

} // namespace tavix::studio::loops_view

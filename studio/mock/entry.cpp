/*
 * Lets one executable stand in for the two programs the demo calls. install_shims writes two small
 * shell scripts that run this executable again with a flag, and points the environment at them.
 * When such a script runs, dispatch finds the flag and hands over to the mock it names, which
 * reads the arguments behind the flag. The environment reaches only children started afterwards,
 * so install_shims has to run before them.
 */
#include "studio/mock/entry.hpp"

#include "common/sys.hpp"
#include "studio/mock/loops/server.hpp"
#include "studio/mock/tavix.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tavix::studio::tavix_studio_mock {
namespace fs = std::filesystem;

std::optional<int> dispatch(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--mock-tavix") return run_tavix(args);
    }
    // A second pass, so that --mock-tavix wins wherever it stands: for {prog, --mock-loops,
    // --mock-tavix} the first loop has already returned.
    for (const auto& a : args) {
        if (a == "--mock-loops") return loops::run_loops(args);
    }
    return std::nullopt;
}

namespace {
// The arguments behind the first occurrence of flag. Without the flag, all_but_first gives
// everything but the program name; otherwise the result is empty, which run_loops answers with its
// usage line.
std::vector<std::string> after(const std::vector<std::string>& args, std::string_view flag, bool all_but_first) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag) return {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()};
    }
    if (all_but_first && !args.empty()) return {args.begin() + 1, args.end()};
    return {};
}
} // namespace

int run_tavix(const std::vector<std::string>& args) {
    return tavix::run(after(args, "--mock-tavix", true));
}

namespace loops {
int run_loops(const std::vector<std::string>& args) {
    const auto rest = after(args, "--mock-loops", false);
    const bool plain = rest.size() == 3;
    const bool watch = rest.size() == 5 && rest[3] == "--exit-with" && rest[4] == "stdin";
    // The size tests come first: past them rest has 3 or 5 entries, so rest[0] to rest[2] exist.
    if ((!plain && !watch) || rest[0] != "serve" || rest[1] != "--host") {
        std::fprintf(stderr, "%s\n", kLoopsUsage.data());
        return 2;
    }
    std::signal(SIGTERM, on_terminate);
    std::signal(SIGPIPE, SIG_IGN);
    return serve_demo(rest[2], watch);
}
} // namespace loops

// ---- shims --------------------------------------------------------------------------------

namespace {

// Invalid UTF-8 becomes U+FFFD, as the path's text form everywhere else.
std::string lossy_utf8(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len > 1) {
            // The mask keeps the payload bits of the lead byte. For E2 80 94, 0x7F >> 3 is 0x0F,
            // and cp goes from 2 to 0x80 to 0x2014.
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            // Refuses overlong forms, surrogates and values above U+10FFFF. C0 80 would decode to
            // 0 in two bytes, so it fails here.
            ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) &&
                 !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(in, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped and the next is tried as a lead byte, so C0 80 gives two
            // U+FFFD.
            ++i;
        }
    }
    return out;
}

// The first four characters keep a meaning inside the shell's double quotes; control characters go
// to single quotes as well. A single quote alone is no reason: /a/it's stays readable as
// "/a/it's".
bool needs_single_quotes(const std::string& path) {
    for (unsigned char c : path) {
        if (c == '$' || c == '`' || c == '\\' || c == '"' || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

[[nodiscard]] Status write_shim(const fs::path& file, const std::string& text) {
    auto fd = sys::open(file.string(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd) return fail(sys::error_text(fd.error()));
    if (auto w = sys::write_all(fd->get(), text); !w) return fail(sys::error_text(w.error()));
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(sys::error_text(errno));
    // The mode given to open has no execute bits and is cut by the umask; fchmod sets 0755
    // whatever the umask is.
    if (::fchmod(fd->get(), 0755) != 0) return fail(sys::error_text(errno));
    return {};
}

} // namespace

std::string quote_for_sh(const std::string& raw) {
    const std::string path = lossy_utf8(raw);
    if (!needs_single_quotes(path)) return "\"" + path + "\"";
    // Inside single quotes the shell expands nothing; a quote itself is closed, escaped, reopened.
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// exec replaces the shell, so the mock keeps the script's process id and gets its signals. The
// quoted "$@" passes arguments with spaces through whole.
std::string shim_text(const std::string& executable, std::string_view flag) {
    return fmt::format("#!/bin/sh\nexec {} {} \"$@\"\n", quote_for_sh(executable), flag);
}

Status install_shims() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(sys::error_text(ec.value()));
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    std::string pattern = (base / fmt::format("tavix-studio-mockbin-{}XXXXXX", ::getpid())).string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only after this
    // call.
    if (!::mkdtemp(pattern.data())) return fail(sys::error_text(errno));
    const fs::path folder = pattern;
    if (::chmod(folder.c_str(), 0700) != 0) return fail(sys::error_text(errno));
    const fs::path tavix_shim = folder / "tavix";
    const fs::path loops_shim = folder / "loops";
    TAVIX_TRY_VOID(write_shim(tavix_shim, shim_text(exe.string(), "--mock-tavix")));
    TAVIX_TRY_VOID(write_shim(loops_shim, shim_text(exe.string(), "--mock-loops")));
    ::setenv("TAVIX_BIN", tavix_shim.c_str(), 1);
    ::setenv("TAVIX_LOOPS_BIN", loops_shim.c_str(), 1);
    if (folder.string().find(':') != std::string::npos) return fail("path segment contains separator `:`");
    std::string path = folder.string();
    // The shim folder goes in front, so its tavix and loops are found before installed ones.
    if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
    ::setenv("PATH", path.c_str(), 1);
    return {};
}

DemoPrograms demo_programs() {
    return DemoPrograms{install_shims, seed_demo_project};
}

} // namespace tavix::studio::tavix_studio_mock

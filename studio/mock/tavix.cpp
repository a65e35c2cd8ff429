/*
 * Stands in for the tavix command line. Four subcommands report success without doing any work,
 * and explain writes a stored trace from the checks fixtures to the file named by --out.
 * Everything else prints a message on standard error and returns 1, so callers can rely on the
 * exit code.
 */
#include "studio/mock/tavix.hpp"

#include "common/debug_text.hpp"
#include "common/json/json.hpp"
#include "common/sys.hpp"
#include "studio/mock/loops/checks.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>

#include <fmt/format.h>

namespace tavix::studio::tavix_studio_mock::tavix {

namespace {
constexpr const char* kNeeds = "mock tavix explain: needs <spec> --property <name> --out <file>\n";

int complain(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

// Checks lead and continuation bytes: E2 80 94 passes because E2 announces three bytes and the
// next two have the form 10xxxxxx. A sequence cut off at the end fails.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Takes the word after the first occurrence of the flag, whatever it looks like; a flag in last
// place has no value.
std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

int explain(const std::vector<std::string>& args) {
    // The first word is "explain" itself, so the spec is the second.
    if (args.size() < 2) return std::fputs(kNeeds, stderr), 1;
    const std::filesystem::path spec(args[1]);
    // The component key is the name of the folder holding the spec: "models/cart/main" gives
    // "cart". A bare file name has no folder and is refused below.
    const std::string key = spec.parent_path().filename().string();
    if (!spec.has_parent_path() || key.empty() || !valid_utf8(key)) return std::fputs(kNeeds, stderr), 1;
    auto property = value_after(args, "--property");
    auto out = value_after(args, "--out");
    if (!property || !out) return std::fputs(kNeeds, stderr), 1;
    const auto* fixture = loops::checks::of(key);
    // Without a fixture the iterator is only a placeholder; the next test checks the fixture
    // first, so it is never compared.
    auto it = fixture ? fixture->explanations.find(*property) : decltype(fixture->explanations.end()){};
    if (!fixture || it == fixture->explanations.end())
        return complain(fmt::format("mock tavix explain: the demo kept no trace of {} in {}", *property, key));
    auto fd = sys::open(*out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd)
        return complain(fmt::format("mock tavix explain: could not write {}: {}", *out, sys::error_text(fd.error())));
    if (auto w = sys::write_all(fd->get(), json::to_compact(it->second)); !w)
        return complain(fmt::format("mock tavix explain: could not write {}: {}", *out, sys::error_text(w.error())));
    return 0;
}

} // namespace

std::string debug_quoted(const std::string& word) {
    // The leading :: is needed, since a plain tavix:: would resolve to this inner namespace.
    return ::tavix::debug_quoted(word, ::tavix::DebugForm::Bytes);
}

int run(const std::vector<std::string>& args) {
    const std::string sub = args.empty() ? std::string() : args.front();
    // Further arguments are not looked at, so these succeed for any input.
    if (sub == "run" || sub == "test" || sub == "lint" || sub == "typecheck") {
        std::printf("mock tavix %s: ok\n", sub.c_str());
        std::fflush(stdout);
        return 0;
    }
    if (sub == "explain") return explain(args);
    return complain(fmt::format("mock tavix: unhandled subcommand {} \xE2\x80\x94 the real CLI has a command this demo "
                                "does not implement. Add it to crates/mock/src/tavix.",
                                debug_quoted(sub)));
}

} // namespace tavix::studio::tavix_studio_mock::tavix

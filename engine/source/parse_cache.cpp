/*
 * Decides whether and where a compiler output may be kept, and writes it there. cache_directory
 * and imports_files rule out cases that cannot be keyed, compiler_fingerprint sums up the
 * installed compiler, and cache_key hashes it together with the source and arguments into the
 * number entry_name turns into a file name. store_entry then publishes the text by renaming a
 * finished temporary file. Changing the hash or the order of its inputs gives other names, so
 * entries already stored are no longer found.
 */
#include "engine/source/parse_cache.hpp"

#include "common/sys.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix::engine::source {

namespace fs = std::filesystem;

// From state 0, add(1) gives (0 ^ 1) times the constant, which is the constant itself; unsigned
// overflow simply wraps.
void FxHasher::add(std::uint64_t word) {
    state_ = (std::rotl(state_, 5) ^ word) * 0x517cc1b727220a95ULL;
}

// 13 bytes become three words: one of eight bytes, one of four and one of a single byte.
void FxHasher::write_bytes(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint64_t w = 0;
        // Going from the highest index down puts p[0] in the lowest byte, whatever the machine's
        // byte order or the alignment of the text.
        for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
        add(w);
        p += 8;
        n -= 8;
    }
    if (n >= 4) {
        std::uint64_t w = 0;
        for (int i = 3; i >= 0; --i) w = (w << 8) | p[i];
        add(w);
        p += 4;
        n -= 4;
    }
    for (; n > 0; --n) add(*p++);
}

// The end mark keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise feed the
// same words.
void FxHasher::write_text(std::string_view text) {
    write_bytes(text);
    add(0xff);
}

// The count stands beside the latest time because adding or removing an older file leaves that
// time unchanged.
std::optional<CompilerFingerprint> folder_fingerprint(const fs::path& folder) {
    if (folder.empty()) return std::nullopt;
    CompilerFingerprint fp;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return std::nullopt;
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) return std::nullopt;
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) return std::nullopt;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(it->path());
                continue;
            }
            // A negative time would wrap to a huge unsigned value and win every max below.
            if (st.st_mtim.tv_sec < 0) return std::nullopt;
            const std::uint64_t ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
            fp.latest_mtime_ns = std::max(fp.latest_mtime_ns, ns);
            ++fp.file_count;
        }
        // A failed increment turns the iterator into the end, so the loop stops and the error
        // shows only here.
        if (ec) return std::nullopt;
    }
    return fp;
}

std::optional<CompilerFingerprint> compiler_fingerprint(const std::string& program) {
    // Walked once per program: the walk may visit many files, and a compiler reinstalled
    // while the engine runs is seen by the next process.
    static std::mutex mutex;
    static std::map<std::string, std::optional<CompilerFingerprint>> known;
    // Held during the walk as well, so threads asking at the same time wait for one result. A
    // failed walk is remembered like a good one.
    std::lock_guard lock(mutex);
    auto it = known.find(program);
    if (it == known.end()) it = known.emplace(program, folder_fingerprint(fs::path(program).parent_path())).first;
    return it->second;
}

std::optional<fs::path> cache_directory(const std::string& program, const std::optional<std::string>& build_tree) {
    if (fs::path(program).parent_path().empty() || !build_tree) return std::nullopt;
    // A build tree of /w/build gives /w/target/tavix-parse-cache; a plain "build" has no parent
    // and gives none.
    const fs::path parent = fs::path(*build_tree).parent_path();
    if (parent.empty()) return std::nullopt;
    return parent / "target" / "tavix-parse-cache";
}

bool imports_files(std::string_view text) {
    const auto ident = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.';
    };
    for (std::size_t at = text.find("from"); at != std::string_view::npos; at = text.find("from", at + 1)) {
        // Skips a "from" that is part of a longer name, such as "xfrom" or "a.from"; the check
        // after the word does the same for "fromage".
        if (at > 0 && ident(text[at - 1])) continue;
        std::size_t i = at + 4;
        if (i < text.size() && ident(text[i])) continue;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) return true;
    }
    return false;
}

std::uint64_t cache_key(std::string_view source_text, const fs::path& canonical_source,
                        std::span<const std::string> arguments, const CompilerFingerprint& fingerprint) {
    FxHasher h;
    h.write_text(source_text);
    h.write_text(canonical_source.native());
    h.add(arguments.size());
    for (const auto& a : arguments) h.write_text(a);
    h.add(fingerprint.latest_mtime_ns);
    h.add(fingerprint.file_count);
    return h.finish();
}

std::string entry_name(std::uint64_t key) {
    return fmt::format("{:016x}.json", key);
}

Status store_entry(const fs::path& entry, std::string_view text) {
    const fs::path dir = entry.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("create " + dir.string() + ": " + ec.message());

    std::string name = (dir / ("." + entry.filename().string() + ".XXXXXX")).string();
    // The temporary file lies in the entry's own folder so that the rename stays within one file
    // system. Its unique name lets several processes store the same key at once.
    sys::Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return fail("create a temporary file in " + dir.string() + ": " + sys::error_text(errno));
    const auto discard = [&](std::string why) {
        ::unlink(name.c_str());
        return fail(std::move(why));
    };
    // Entries are shared between the user's processes; mkstemp makes them private.
    if (::fchmod(fd.get(), 0644) != 0) return discard("chmod " + name + ": " + sys::error_text(errno));
    if (auto w = sys::write_all(fd.get(), text); !w)
        return discard("write " + name + ": " + sys::error_text(w.error()));
    // Synced before the rename, so the entry's name is not given to data still waiting to be
    // written.
    if (::fsync(fd.get()) != 0) return discard("sync " + name + ": " + sys::error_text(errno));
    fd.reset();
    // The rename replaces an existing entry in one step: a reader sees the old text or the new,
    // never part of one.
    if (::rename(name.c_str(), entry.c_str()) != 0)
        return discard("rename to " + entry.string() + ": " + sys::error_text(errno));
    return {};
}

} // namespace tavix::engine::source

#pragma once
// The compile-and-load pipeline of native code (doc/slot-tier.md, "Native code"): a generated
// C file becomes a shared object in the user's cache, keyed by a hash of the code, the
// compiler's identity and flags, the ABI and the engine's build, and is loaded from a checked
// descriptor:
//
// 1. The cache folder is `<cache home>/tavix/native` (`$XDG_CACHE_HOME` when absolute, else
//    `$HOME/.cache`); each folder from the cache home down is opened with O_NOFOLLOW (the cache
//    home itself as named) and must be owned by the user with no group or other write; missing
//    ones are made 0700.
// 2. `<key>.so` is opened with O_NOFOLLOW and checked with fstat (a regular file, owned by the
//    user, no group or other write), its bytes hashed and compared with `<key>.sum` (checked the
//    same way); anything refused is removed (a symlink itself, never its target) and rebuilt.
// 3. A build writes the source and the compiler's output under temporary names in the cache
//    folder, runs the compiler by posix_spawn with an argument vector (toolchain.hpp), checks
//    and narrows the output (mode 0500), writes its sum, and renames both into place.
// 4. The object is loaded from that descriptor (dlopen of /proc/self/fd/N, the descriptor kept
//    open while it is loaded) and its exports checked against the source.
//
// No compiler, a failed compile or a refused cache: the caller runs the closures, and the cache
// says so once, as a JSON line on standard error: {"reason":"...","type":"native-code-off"}.
#include "engine/ktf/output.hpp"
#include "engine/native/abi.hpp"
#include "engine/native/toolchain.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavix::engine::native {

// An object past this size is refused (a generated one is a few kilobytes to a few megabytes).
inline constexpr std::size_t kMaxObjectBytes = 256u << 20;

// The flags every object is compiled with (part of the key).
std::span<const std::string_view> compile_flags();
// The engine's build: its GNU build id, else its executable's size and time, with the version.
const std::string& engine_build();

// How an object came to be loaded.
enum class Outcome : std::uint8_t { Hit, Built, Rebuilt };

// A loaded object: the handle, the descriptor it was loaded from and the functions.
class NativeObject {
public:
    NativeObject(const NativeObject&) = delete;
    NativeObject& operator=(const NativeObject&) = delete;
    ~NativeObject();

    std::span<const Function> functions() const noexcept { return functions_; }
    std::span<const std::string> texts() const noexcept { return texts_; }
    [[nodiscard]] Outcome outcome() const noexcept { return outcome_; }
    // Why the cached object was refused, for `Rebuilt`.
    const std::string& refused() const noexcept { return refused_; }
    const std::string& key() const noexcept { return key_; }

private:
    friend class NativeCache;
    NativeObject() = default;
    void* handle_ = nullptr;
    int fd_ = -1;
    std::vector<Function> functions_;
    std::vector<std::string> texts_;
    Outcome outcome_ = Outcome::Built;
    std::string refused_;
    std::string key_;
};
using NativeObjectRef = std::shared_ptr<const NativeObject>;

struct CacheOptions {
    // In place of the XDG cache home (tests).
    std::optional<std::string> cache_home;
    // In place of CC's value (tests); "" means no CC (so `cc`).
    std::optional<std::string> cc;
    // In place of standard error for the event (tests); must outlive the cache.
    ktf::Output* events = nullptr;
};

class NativeCache {
public:
    explicit NativeCache(CacheOptions options = {});

    // The object of `source`: loaded already, from the cache where a checked one is there, else
    // compiled. Errors: a sentence saying why (no compiler, the compile failed, a folder refused).
    [[nodiscard]] std::expected<NativeObjectRef, std::string> load(const NativeSource& source);
    // `load`, or null after saying why: the first failure of this cache is said as an event,
    // later ones not at all.
    NativeObjectRef load_or_fall_back(const NativeSource& source);

    // The folder objects go in.
    [[nodiscard]] std::expected<std::string, std::string> folder() const;
    // The key of a source with this cache's compiler (no compiler: an error).
    [[nodiscard]] std::expected<std::string, std::string> key_of(const NativeSource& source);
    // Whether the event was said.
    bool said() const noexcept { return said_.load(); }

private:
    [[nodiscard]] std::expected<CCompiler, std::string> compiler();
    [[nodiscard]] std::expected<NativeObjectRef, std::string> load_locked(const NativeSource& source);

    CacheOptions options_;
    std::mutex m_; // one build at a time per cache; the workers share one cache
    std::optional<std::expected<CCompiler, std::string>> compiler_;
    std::unordered_map<std::string, NativeObjectRef> loaded_;
    std::atomic<bool> said_{false};
};

} // namespace tavix::engine::native

/*
 * Turns generated C text into a loaded shared object, going from memory to the disk cache to the
 * compiler and stopping at the first that has it. A load computes the key, looks among the objects
 * this cache already holds, then opens the entry and its sum through a descriptor of the checked
 * folder. A refused or missing entry leads to a build under temporary names, two renames and a
 * load from the descriptor whose bytes were just hashed. The loaded objects and the compiler
 * lookup are shared state, and load holds the mutex over all of this, compile included. Errors
 * travel as text; an empty text from an entry means that it does not exist.
 */
#include "engine/native/cache.hpp"

#include "common/crypto/crypto.hpp"
#include "common/json/json.hpp"
#include "common/sys.hpp"
#include "engine/io/std_streams.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavix::engine::native {

namespace {

// The flags go into the key in this order, so changing or reordering them gives each source a new
// key. With hidden visibility dlsym finds just what the generated code marks TVX_EXPORT. -w keeps
// warnings out of the compiler's output, whose first line becomes the error text.
constexpr std::array<std::string_view, 7> kFlags = {
    "-std=c11", "-O2", "-fPIC", "-shared", "-fvisibility=hidden", "-fno-strict-aliasing", "-w"};

using Fail = std::unexpected<std::string>;

// Reads errno when called, so no call that can change errno may come between the failure and this
// one.
std::string errno_text(const std::string& what) {
    return what + ": " + sys::error_text(errno);
}

// Owned by the user, with no group or other write.
std::optional<std::string> unsafe(const struct stat& st, const std::string& what) {
    if (st.st_uid != ::geteuid()) return what + " is not owned by the user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return what + " is writable by group or others";
    return std::nullopt;
}

// Without a parent the name is opened as a path, following links; with one it is looked up in the
// parent's descriptor and a link is refused. The first pass may make the folder, the second opens
// what was made, so a new folder goes through the same ownership and mode checks as an old one.
// One level is made: if the parent of the cache home does not exist either, mkdir fails and the
// error is returned.
std::expected<sys::Fd, std::string> checked_folder(int parent, const std::string& name, const std::string& shown) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = parent < 0 ? ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            sys::Fd dir(fd);
            struct stat st {};
            if (::fstat(dir.get(), &st) != 0) return Fail(errno_text("stat " + shown));
            if (auto why = unsafe(st, "the cache folder " + shown)) return Fail(*why);
            return dir;
        }
        if (errno != ENOENT || attempt != 0) return Fail(errno_text("open the cache folder " + shown));
        const int made = parent < 0 ? ::mkdir(name.c_str(), 0700) : ::mkdirat(parent, name.c_str(), 0700);
        // EEXIST means another process made the folder after the open above missed it; the second
        // pass then opens and checks that one.
        if (made != 0 && errno != EEXIST) return Fail(errno_text("make the cache folder " + shown));
    }
    return Fail("open the cache folder " + shown);
}

// A relative XDG_CACHE_HOME is passed over as if unset, and a relative HOME is an error. The
// override in the options is taken as given.
std::expected<std::string, std::string> cache_home(const CacheOptions& options) {
    if (options.cache_home) return *options.cache_home;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return Fail("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
    return std::string(home) + "/.cache";
}

struct Folder {
    std::string path;
    sys::Fd fd;
};

// Each folder is opened relative to the descriptor of the one before, so the checks hold for the
// folders really walked through, even if a path is renamed meanwhile. The outer descriptors close
// on return and the innermost stays with the caller; the path is kept for messages and for the
// compiler's arguments.
std::expected<Folder, std::string> open_folder(const CacheOptions& options) {
    auto home = cache_home(options);
    if (!home) return Fail(home.error());
    auto base = checked_folder(-1, *home, *home);
    if (!base) return Fail(base.error());
    auto tavix = checked_folder(base->get(), "tavix", *home + "/tavix");
    if (!tavix) return Fail(tavix.error());
    auto native = checked_folder(tavix->get(), "native", *home + "/tavix/native");
    if (!native) return Fail(native.error());
    return Folder{*home + "/tavix/native", std::move(*native)};
}

// The size comes from the caller's fstat and is checked before anything is allocated. pread leaves
// the descriptor's offset alone. A file that shrank since the fstat gives 0 before the end and is
// an error, not a short result; a size of 0 gives an empty string.
std::expected<std::string, std::string> read_all(int fd, std::size_t size) {
    if (size > kMaxObjectBytes) return Fail("larger than " + std::to_string(kMaxObjectBytes) + " bytes");
    std::string out(size, '\0');
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = ::pread(fd, out.data() + at, size - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(n < 0 ? errno_text("read") : std::string("shorter than its size"));
        at += static_cast<std::size_t>(n);
    }
    return out;
}

// Opens a cache entry: a regular file, owned by the user, no group or other write; its bytes.
struct Entry {
    sys::Fd fd;
    std::string bytes;
};
// The checks use fstat on the open descriptor, so they describe the very file whose bytes are
// read, whatever happens to its name. The descriptor is returned with the bytes so that the object
// can be loaded from it.
std::expected<Entry, std::string> open_entry(int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return Fail(name + " is a symbolic link");
        // Missing: no error text.
        if (errno == ENOENT) return Fail(std::string());
        return Fail(errno_text("open " + name));
    }
    Entry e{sys::Fd(fd), {}};
    struct stat st {};
    if (::fstat(e.fd.get(), &st) != 0) return Fail(errno_text("stat " + name));
    if (!S_ISREG(st.st_mode)) return Fail(name + " is not a regular file");
    if (auto why = unsafe(st, name)) return Fail(*why);
    auto bytes = read_all(e.fd.get(), static_cast<std::size_t>(st.st_size));
    if (!bytes) return Fail(name + ": " + bytes.error());
    e.bytes = std::move(*bytes);
    return e;
}

// O_EXCL makes an existing name an error instead of overwriting it. The sync comes before the
// caller's rename, so the final name does not appear ahead of its contents on disk.
std::expected<void, std::string> write_new(int dir, const std::string& name, std::string_view bytes) {
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(errno_text("create " + name));
    sys::Fd f(fd);
    if (auto w = sys::write_all(f.get(), bytes); !w) return Fail("write " + name + ": " + sys::error_text(w.error()));
    if (::fsync(f.get()) != 0) return Fail(errno_text("sync " + name));
    return {};
}

// Callback of dl_iterate_phdr: a nonzero answer ends the walk, and both returns give 1, so no
// library's note is taken for the program's. Without a match the string stays empty and
// engine_build falls back to the file's data.
int build_id_note(struct dl_phdr_info* info, size_t, void* data) {
    auto* out = static_cast<std::string*>(data);
    // The first object is the program itself.
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) nh;
            // Copied out, so that the header need not be aligned for a direct read.
            std::memcpy(&nh, p, sizeof nh);
            const char* name = p + sizeof nh;
            // Name and descriptor are each padded to a multiple of 4. With a name of 4 bytes, (4 +
            // 3) & ~3 is 4 and the descriptor starts right behind it; with 5 it would start 8
            // bytes on.
            const char* desc = name + ((nh.n_namesz + 3) & ~3u);
            // A note that runs past the segment ends the walk of this segment; the next program
            // header is still tried.
            if (desc + nh.n_descsz > end) break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                *out = crypto::hex(std::string_view(desc, nh.n_descsz));
                return 1;
            }
            p = desc + ((nh.n_descsz + 3) & ~3u);
        }
    }
    return 1;
}

// The reason may carry compiler or loader output, so it goes through the JSON encoder, which
// escapes quotes and line breaks and keeps the event on one line.
std::string say_line(const std::string& reason) {
    json::Json line = json::Json::object();
    line["reason"] = reason;
    line["type"] = "native-code-off";
    return json::to_compact(line) + "\n";
}

} // namespace

// The struct must match Context field for field, in order and type, because generated code reaches
// the fields by offset. A change to one needs the same change to the other.
std::string_view c_prelude() {
    // TVX_LEAVE returns 2, the value of slots::Answer::Leave, from the function it stands in.
    // TVX_WRITE and TVX_ASSIGN raise ctx->writes before their journal call, while mark and
    // rollback leave the count alone. TVX_BIT(6, 1) is (6 >> 1) & 1, which is 1.
    return "typedef unsigned long long tvx_word;\n"
           "typedef long long tvx_int;\n"
           "struct tvx_ctx {\n"
           "    const tvx_word* texts; unsigned int site; unsigned int why;\n"
           "    void* picker;\n"
           "    long long (*pick)(void*, unsigned long long);\n"
           "    long long (*plain)(void*, long long);\n"
           "    int (*advance)(void*, long long);\n"
           "    void* journal;\n"
           "    void (*write)(void*, unsigned int, tvx_word);\n"
           "    void (*assign)(void*, unsigned int);\n"
           "    long long (*mark)(void*);\n"
           "    void (*rollback)(void*, long long);\n"
           "    void* emit_context;\n"
           "    int (*emit)(void*);\n"
           "    int (*assigned)(void*, unsigned int);\n"
           "    unsigned long long writes;\n"
           "};\n"
           "#define TVX_EXPORT __attribute__((visibility(\"default\")))\n"
           "#define TVX_LEAVE(s, w) do { ctx->site = (s); ctx->why = (w); return 2; } while (0)\n"
           "#define TVX_WRITE(o, v) (ctx->writes++, ctx->write(ctx->journal, (unsigned int)(o), (tvx_word)(v)))\n"
           "#define TVX_ASSIGN(var) (ctx->writes++, ctx->assign(ctx->journal, (var)))\n"
           "#define TVX_MARK() ctx->mark(ctx->journal)\n"
           "#define TVX_ROLLBACK(m) ctx->rollback(ctx->journal, (m))\n"
           "#define TVX_ASSIGNED(var) ctx->assigned(ctx->journal, (var))\n"
           "#define TVX_BIT(w, b) (((w) >> (b)) & 1ULL)\n";
}

std::span<const std::string_view> compile_flags() {
    return kFlags;
}

const std::string& engine_build() {
    // Computed once per process, on the first call; the language makes other threads wait for
    // that.
    static const std::string build = [] {
        std::string id;
        dl_iterate_phdr(&build_id_note, &id);
        if (id.empty()) {
            struct stat st {};
            if (::stat("/proc/self/exe", &st) == 0)
                id = std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + "." + std::to_string(st.st_ino);
        }
        return std::string(TAVIX_VERSION) + "/" + id;
    }();
    return build;
}

// Unmaps the code before closing its descriptor. The pointers in functions_ lead into that
// mapping, so a caller must hold its reference for as long as it may call them.
NativeObject::~NativeObject() {
    if (handle_ != nullptr) ::dlclose(handle_);
    if (fd_ >= 0) ::close(fd_);
}

NativeCache::NativeCache(CacheOptions options) : options_(std::move(options)) {}

// Not a pure query: it makes missing folders on the way, and fails where a load would fail for the
// folder.
std::expected<std::string, std::string> NativeCache::folder() const {
    auto f = open_folder(options_);
    if (!f) return Fail(f.error());
    return f->path;
}

std::expected<CCompiler, std::string> NativeCache::compiler() {
    // The outcome is kept whether it is a compiler or an error, so a change to CC or PATH after
    // the first lookup has no effect on this cache.
    if (!compiler_) {
        const char* cc = options_.cc ? options_.cc->c_str() : std::getenv("CC");
        compiler_ = find_compiler(cc, std::getenv("PATH"));
    }
    return *compiler_;
}

// The zero characters keep neighbouring parts from running together: without them version 1 before
// a build "2.0" and version 12 before ".0" would give the same text. The text list is not hashed
// separately; load_locked compares it with the object's exports.
std::expected<std::string, std::string> NativeCache::key_of(const NativeSource& source) {
    auto cc = compiler();
    if (!cc) return Fail(cc.error());
    std::string keyed = "tavix-native";
    keyed += '\0' + std::to_string(kAbiVersion) + '\0' + engine_build() + '\0' + cc->identity + '\0';
    for (const std::string& a : cc->args) keyed += a + ' ';
    for (const std::string_view f : kFlags) keyed += std::string(f) + ' ';
    keyed += '\0';
    keyed += source.code;
    return crypto::sha256_hex(keyed);
}

std::expected<NativeObjectRef, std::string> NativeCache::load(const NativeSource& source) {
    // Held while the compiler runs, so a second thread asking for the same source waits and then
    // finds the object in loaded_ instead of building it again.
    std::lock_guard lock(m_);
    return load_locked(source);
}

NativeObjectRef NativeCache::load_or_fall_back(const NativeSource& source) {
    auto loaded = load(source);
    if (loaded) return *loaded;
    // The exchange lets one thread through even if several fail at once. Only the message is
    // limited to once: a later call tries the load again.
    if (!said_.exchange(true)) {
        const std::string line = say_line(loaded.error());
        auto lock = io::lock_stderr();
        // Advisory: a reader that went away loses nothing, and the closures run either way.
        (void)(options_.events != nullptr ? *options_.events : io::stderr_output()).write(line);
    }
    return nullptr;
}

// Expects m_ to be held, as it reads and fills loaded_ and compiler_.
std::expected<NativeObjectRef, std::string> NativeCache::load_locked(const NativeSource& source) {
    auto key = key_of(source);
    if (!key) return Fail(key.error());
    if (auto it = loaded_.find(*key); it != loaded_.end()) return it->second;
    auto cc = compiler();
    auto dir = open_folder(options_);
    if (!dir) return Fail(dir.error());
    const std::string object_name = *key + ".so";
    const std::string sum_name = *key + ".sum";
    // Borrowed from dir, which lives to the end of the function; the lambda and the cleanup below
    // both use it.
    const int dfd = dir->fd.get();

    // Loads an opened, checked object and checks its exports against the source.
    auto load_from = [&](sys::Fd fd, Outcome outcome,
                         std::string refused) -> std::expected<NativeObjectRef, std::string> {
        const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
        // RTLD_NOW makes an unresolved symbol fail here instead of at a first call. RTLD_LOCAL
        // matters because all these objects export the same names.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* e = ::dlerror();
            return Fail(std::string("load ") + object_name + ": " + (e != nullptr ? e : "unknown error"));
        }
        // From here the object owns the handle and then the descriptor, so the error returns below
        // unload and close through its destructor. The constructor is private, which is why
        // make_shared is not used.
        std::shared_ptr<NativeObject> obj(new NativeObject());
        obj->handle_ = handle;
        obj->fd_ = fd.release();
        obj->outcome_ = outcome;
        obj->refused_ = std::move(refused);
        obj->key_ = *key;
        const auto* abi = static_cast<const unsigned*>(::dlsym(handle, "tvx_abi"));
        const auto* count = static_cast<const unsigned*>(::dlsym(handle, "tvx_function_count"));
        const auto* fns = static_cast<const Function*>(::dlsym(handle, "tvx_functions"));
        const auto* text_count = static_cast<const unsigned*>(::dlsym(handle, "tvx_text_count"));
        const auto* texts = static_cast<const unsigned char* const*>(::dlsym(handle, "tvx_texts"));
        const auto* lengths = static_cast<const unsigned*>(::dlsym(handle, "tvx_text_lengths"));
        // The null tests stand first so that the values are read only where the symbols exist.
        if (abi == nullptr || count == nullptr || fns == nullptr || text_count == nullptr || texts == nullptr ||
            lengths == nullptr || *abi != kAbiVersion || *count != source.functions.size() ||
            *text_count != source.texts.size()) {
            // Not this source's object: gone, so that the next load builds it.
            ::unlinkat(dfd, object_name.c_str(), 0);
            // The sum stays behind. With no object beside it the next load counts as a plain miss,
            // reports Built and replaces the sum by its rename.
            return Fail(object_name + " does not export what its source does");
        }
        // Order counts as well as content, since generated code names a text by its index. The
        // lengths come from their own table, so a text may contain zero bytes.
        for (unsigned i = 0; i < *text_count; ++i) {
            const std::string_view t(reinterpret_cast<const char*>(texts[i]), lengths[i]);
            if (t != source.texts[i]) {
                ::unlinkat(dfd, object_name.c_str(), 0);
                return Fail(object_name + " names other texts than its source");
            }
            obj->texts_.emplace_back(t);
        }
        obj->functions_.assign(fns, fns + *count);
        // Keeps the object loaded for at least the cache's lifetime. Later loads of this key
        // return the same object, so outcome() goes on telling how it was first obtained.
        loaded_.emplace(*key, obj);
        return NativeObjectRef(obj);
    };

    // Empty means a plain miss; any text means that an entry was there and was turned down, which
    // later makes the outcome Rebuilt.
    std::string refused;
    {
        auto object = open_entry(dfd, object_name);
        if (object) {
            auto sum = open_entry(dfd, sum_name);
            if (!sum)
                refused = sum.error().empty() ? object_name + " has no sum" : sum.error();
            else if (sum->bytes != crypto::sha256_hex(object->bytes))
                refused = object_name + " does not match its sum";
            else
                return load_from(std::move(object->fd), Outcome::Hit, {});
        } else {
            refused = object.error();
        }
        if (!refused.empty()) {
            // Removes the names, never what a link points to.
            ::unlinkat(dfd, object_name.c_str(), 0);
            ::unlinkat(dfd, sum_name.c_str(), 0);
        }
    }
    if (!cc) return Fail(cc.error());

    auto nonce = crypto::random_hex(8);
    if (!nonce) return Fail(nonce.error());
    // Process id and nonce keep builds of the same key in several processes from using each
    // other's temporary files.
    const std::string stem = "." + key->substr(0, 16) + "-" + std::to_string(::getpid()) + "-" + *nonce;
    const std::string src_name = stem + ".c", out_name = stem + ".so", sum_tmp = stem + ".sum";
    // Runs on every return from here on. After a successful rename the temporary name is gone and
    // its unlink fails without effect. Declared after dir, it is destroyed first, while the
    // folder's descriptor is still open.
    struct Cleanup {
        int dir;
        std::vector<std::string> names;
        ~Cleanup() {
            for (const std::string& n : names) ::unlinkat(dir, n.c_str(), 0);
        }
    } cleanup{dfd, {src_name, out_name, sum_tmp}};

    if (auto w = write_new(dfd, src_name, source.code); !w) return Fail(w.error());
    std::vector<std::string> argv = {cc->path};
    argv.insert(argv.end(), cc->args.begin(), cc->args.end());
    for (const std::string_view f : kFlags) argv.emplace_back(f);
    argv.push_back("-o");
    argv.push_back(dir->path + "/" + out_name);
    argv.push_back(dir->path + "/" + src_name);
    auto ran = run_program(argv, kCompileDeadline);
    if (!ran) return Fail("the C compiler did not run: " + ran.error());
    // Output without a line break is taken whole, because find then gives npos.
    if (!ran->exited || ran->status != 0) {
        const std::string first = ran->output.substr(0, ran->output.find('\n'));
        return Fail("the C compiler failed" + (first.empty() ? std::string() : ": " + first));
    }
    // The compiler wrote by path, but the result is looked up in the checked folder's descriptor;
    // if the path led elsewhere, the file is missing here.
    const int ofd = ::openat(dfd, out_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (ofd < 0) return Fail(errno_text("open the compiled object"));
    sys::Fd out(ofd);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return Fail(errno_text("stat the compiled object"));
    // The mode is not a reason to refuse here, since it is narrowed next. Left at 0775, say, the
    // object would be turned down by open_entry on a later load and built again.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Fail("the compiled object is not the user's file");
    // The compiler's umask may have left group or other write.
    if (::fchmod(out.get(), 0500) != 0) return Fail(errno_text("narrow the compiled object's mode"));
    if (::fsync(out.get()) != 0) return Fail(errno_text("sync the compiled object"));
    auto bytes = read_all(out.get(), static_cast<std::size_t>(st.st_size));
    if (!bytes) return Fail("the compiled object: " + bytes.error());
    if (auto w = write_new(dfd, sum_tmp, crypto::sha256_hex(*bytes)); !w) return Fail(w.error());
    // The sum goes first: a stop between the renames leaves a sum without an object, which is a
    // plain miss. The other way round, an object without its sum would be refused.
    if (::renameat(dfd, sum_tmp.c_str(), dfd, sum_name.c_str()) != 0) return Fail(errno_text("rename " + sum_name));
    if (::renameat(dfd, out_name.c_str(), dfd, object_name.c_str()) != 0)
        return Fail(errno_text("rename " + object_name));
    ::fsync(dfd);
    // Decided before refused is moved into the call below.
    const Outcome outcome = refused.empty() ? Outcome::Built : Outcome::Rebuilt;
    return load_from(std::move(out), outcome, std::move(refused));
}

} // namespace tavix::engine::native

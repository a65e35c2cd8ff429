/*
 * Checks how a state directory leads to its server: the id and paths derived from it, the
 * descriptor published in it, the start marker, and the match between a descriptor and a peer's
 * hello. The fixture points XDG_RUNTIME_DIR at a temporary folder, so server_paths makes real
 * directories there and the tests inspect modes, contents and exact error texts. The environment
 * belongs to the whole process, so these tests must not run on parallel threads of one process.
 * The expected errors carry Linux errno numbers, and one case runs only as root.
 */
#include "studio/wire/loops_wire/server_location.hpp"

#include "testing/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>

namespace tavix::studio::loops_wire {
namespace {

namespace fs = std::filesystem;
using ::tavix::testing::TempDir;

// Each test owns XDG_RUNTIME_DIR and gives back what it found.
class ServerLocation : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because the setenv in set_xdg may invalidate the pointer getenv
        // returned. The optional keeps "was unset" apart from "was set to an empty string", which
        // TearDown restores differently.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        set_xdg(tmp_.path().string());
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    static void set_xdg(const std::string& value) { ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1); }

    // lstat reports on a link itself, so a symlink in place of a directory cannot pass with its
    // target's mode. The mask drops the file type bits and keeps the permission bits, so 040700
    // becomes 0700.
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    // Expected parent of the socket when XDG_RUNTIME_DIR cannot be used. It carries the user id,
    // so two users get different folders, and it lies outside tmp_.
    fs::path fallback() const { return fmt::format("/tmp/tavix-studio-{}", ::getuid()); }

    TempDir tmp_{"tvx"};
    std::optional<std::string> saved_;
};

TEST_F(ServerLocation, PathsOfAStateDirectory) {
    const fs::path state = tmp_ / "store";
    auto paths = server_paths(state);
    ASSERT_TRUE(paths) << paths.error();
    // Must come after server_paths: "store" does not exist until that call makes it, and
    // fs::canonical throws on a missing path.
    const fs::path canonical = fs::canonical(state);
    EXPECT_EQ(paths->id, path_id(canonical));
    EXPECT_EQ(paths->id.size(), 64u);
    EXPECT_EQ(paths->id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The socket name takes only the first 32 of the 64 id digits, which with ".sock" gives the 37
    // characters checked next. The descriptor and marker live in the state directory instead.
    EXPECT_EQ(paths->socket, tmp_ / "tavix-studio" / (paths->id.substr(0, 32) + ".sock"));
    EXPECT_EQ(paths->socket.filename().native().size(), 37u);
    EXPECT_EQ(paths->descriptor, canonical / "loops-server.json");
    EXPECT_EQ(paths->starting, canonical / "loops-server.starting");
    EXPECT_EQ(mode_of(tmp_ / "tavix-studio"), 0700u);
}

// Literal digests pin the hash and the exact text fed to it. The path test above calls path_id on
// both sides, so it would not notice a change in the algorithm.
TEST_F(ServerLocation, IdIsTheDigestOfTheCanonicalText) {
    EXPECT_EQ(path_id("/"), "8a5edab282632443219e051e4ade2d1d5bbc671c781051bf1437897cbdfea0f1");
    // Invalid UTF-8 is hashed as the replacement character.
    EXPECT_EQ(path_id("/a\xff"), "27d8a4d37bcc542dca0354c286879b6b496740125831c8251d3ab99039e162b7");
}

TEST_F(ServerLocation, MissingStateDirectoryIsCreatedWithItsParents) {
    const fs::path state = tmp_ / "x" / "y" / "z";
    auto paths = server_paths(state);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_TRUE(fs::is_directory(state));
}

TEST_F(ServerLocation, SpellingsOfOneFolderGiveOneServer) {
    fs::create_directories(tmp_ / "a" / "b");
    fs::create_directory_symlink(tmp_ / "a" / "b", tmp_ / "link");
    // The spellings differ by "..", by "." with a trailing slash, by a symlink and by a relative
    // path. The folder exists already, so the id can come from one resolved path; hashing the text
    // as given would yield several servers for one store.
    const fs::path spellings[] = {
        tmp_ / "a" / "b",
        tmp_ / "a" / "b" / ".." / "b",
        tmp_ / "a" / "." / "b" / "",
        tmp_ / "link",
        fs::relative(tmp_ / "a" / "b", fs::current_path()),
    };
    auto first = server_paths(spellings[0]);
    ASSERT_TRUE(first) << first.error();
    for (const auto& spelling : spellings) {
        auto paths = server_paths(spelling);
        ASSERT_TRUE(paths) << spelling << ": " << paths.error();
        EXPECT_EQ(paths->id, first->id) << spelling;
        EXPECT_EQ(paths->socket, first->socket) << spelling;
        EXPECT_EQ(paths->descriptor, first->descriptor) << spelling;
    }
}

TEST_F(ServerLocation, RuntimeDirectoryOutsideAUsableXdgFolder) {
    const fs::path state = tmp_ / "store";
    struct Case {
        const char* xdg; // null: unset
    };
    // Unset, empty and relative values must all lead to the fallback. The cast lets the list
    // deduce const char* for its elements; a bare nullptr has a type of its own and would not
    // compile here.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "run/user/1000"}) {
        if (xdg)
            set_xdg(xdg);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        auto paths = server_paths(state);
        ASSERT_TRUE(paths) << paths.error();
        EXPECT_EQ(paths->socket.parent_path(), fallback()) << (xdg ? xdg : "unset");
        EXPECT_EQ(mode_of(fallback()), 0700u);
    }
}

// The socket path must stay below 104 bytes: 51 bytes follow the folder.
TEST_F(ServerLocation, SocketPathLengthBoundary) {
    const fs::path state = tmp_ / "store";
    // Pads the temporary folder's path with x to exactly the wanted length. A base of 20 bytes
    // needs 32 more to reach 52. The subtraction is unsigned, so the base must not be longer than
    // the target.
    auto xdg_of = [&](std::size_t length) {
        std::string base = (tmp_ / "").string();
        EXPECT_LT(base.size(), length);
        base.append(length - base.size(), 'x');
        return base;
    };
    // The 51 bytes are "/tavix-studio/" (14) plus the 37 byte socket name. So 52 + 51 = 103 still
    // fits, while 53 + 51 = 104 does not and selects the fallback.
    const std::string xdg52 = xdg_of(52), xdg53 = xdg_of(53);
    ASSERT_EQ(xdg52.size(), 52u);

    set_xdg(xdg52);
    auto paths = server_paths(state);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->socket.parent_path(), fs::path(xdg52) / "tavix-studio");
    EXPECT_EQ(paths->socket.native().size(), 103u);

    set_xdg(xdg53);
    paths = server_paths(state);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->socket.parent_path(), fallback());
    // Turning to the fallback must leave no trace of the folder that was too long.
    EXPECT_FALSE(fs::exists(fs::path(xdg53)));
}

TEST_F(ServerLocation, ExistingRuntimeDirectoryIsMadePrivate) {
    const fs::path dir = tmp_ / "tavix-studio";
    fs::create_directory(dir);
    // An explicit chmod fixes the starting mode, since the mode create_directory gives depends on
    // the umask.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    auto paths = server_paths(tmp_ / "store");
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(ServerLocation, ForeignOrLinkedRuntimeDirectoryIsRefused) {
    const fs::path dir = tmp_ / "tavix-studio";
    const std::string refusal = dir.string() + " is not a private runtime directory owned by this user";

    // A link to a folder of one's own.
    fs::create_directory(tmp_ / "mine");
    ASSERT_EQ(::chmod((tmp_ / "mine").c_str(), 0755), 0);
    fs::create_directory_symlink(tmp_ / "mine", dir);
    auto paths = server_paths(tmp_ / "store");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), refusal);
    // The target keeps 0755, which shows that the refusal comes without changing the mode through
    // the link.
    EXPECT_EQ(mode_of(tmp_ / "mine"), 0755u);
    // Removes the link and not its target, freeing the name for the next case.
    fs::remove(dir);

    // A plain file in its place.
    ::tavix::testing::write_text(dir, "");
    paths = server_paths(tmp_ / "store");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), "create " + dir.string() + ": File exists (os error 17)");
    fs::remove(dir);

    // Another user's folder; only root can make one.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    paths = server_paths(tmp_ / "store");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), refusal);
    EXPECT_EQ(mode_of(dir), 0755u);
}

TEST_F(ServerLocation, UnusableStateDirectory) {
    ::tavix::testing::write_text(tmp_ / "file", "");
    auto paths = server_paths(tmp_ / "file");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), "create " + (tmp_ / "file").string() + ": File exists (os error 17)");
    // With a file as parent the error becomes ENOTDIR instead of EEXIST, and the message names the
    // full path that was asked for, not the file in the way.
    paths = server_paths(tmp_ / "file" / "below");
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error(), "create " + (tmp_ / "file" / "below").string() + ": Not a directory (os error 20)");
}

// Shared baseline: the tests below copy it and alter single members. Its instance_id also shows up
// in the temporary file's name, "loops-server.i-1.tmp".
const ServerDescriptor kDescriptor{
    .protocol_version = 6, .id = "abc", .instance_id = "i-1", .pid = 42, .endpoint = "/run/x.sock"};

TEST_F(ServerLocation, DescriptorIsPublishedIndentedInDeclarationOrder) {
    const fs::path path = tmp_ / "loops-server.json";
    ASSERT_TRUE(write_descriptor(path, kDescriptor));
    EXPECT_EQ(::tavix::testing::read_text(path), R"({
  "protocolVersion": 6,
  "id": "abc",
  "instanceId": "i-1",
  "pid": 42,
  "endpoint": "/run/x.sock"
}
)");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(tmp_ / "loops-server.i-1.tmp"));
    auto back = read_descriptor(path);
    ASSERT_TRUE(back) << back.error();
    // Two layers are unwrapped: the outer result holds an error or an answer, and the inner
    // optional tells whether a descriptor is published.
    ASSERT_TRUE(*back);
    EXPECT_EQ(**back, kDescriptor);

    // A new start replaces the file whole.
    auto next = kDescriptor;
    next.instance_id = "i-2";
    next.pid = 43;
    ASSERT_TRUE(write_descriptor(path, next));
    EXPECT_EQ(read_descriptor(path).value(), next);
}

TEST_F(ServerLocation, LeftoverTemporaryFileStopsThePublication) {
    const fs::path path = tmp_ / "loops-server.json";
    ASSERT_TRUE(write_descriptor(path, kDescriptor));
    auto next = kDescriptor;
    // Only the pid changes. The instance id stays i-1, so this write wants the same temporary name
    // as the leftover, fails on it, and the old descriptor with pid 42 stays readable.
    next.pid = 99;
    ::tavix::testing::write_text(tmp_ / "loops-server.i-1.tmp", "partial");
    auto written = write_descriptor(path, next);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "create " + (tmp_ / "loops-server.i-1.tmp").string() + ": File exists (os error 17)");
    EXPECT_EQ(read_descriptor(path).value(), kDescriptor);
}

TEST_F(ServerLocation, DescriptorThatCannotBeWritten) {
    const fs::path path = tmp_ / "loops-server.json";
    auto bad = kDescriptor;
    bad.endpoint = "/run/\xff.sock";
    auto written = write_descriptor(path, bad);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
    // The folder stays empty, so the failure leaves neither a descriptor nor a temporary file
    // behind.
    EXPECT_TRUE(fs::is_empty(tmp_.path()));

    bad = kDescriptor;
    // The id becomes part of a file name, and a separator in it would point to another folder.
    bad.instance_id = "../escape";
    written = write_descriptor(path, bad);
    ASSERT_FALSE(written);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

TEST_F(ServerLocation, ReadingDescriptors) {
    const fs::path path = tmp_ / "loops-server.json";
    struct Case {
        std::string_view text;
        bool published;
    };
    // Unknown members, the alias projectId and an array in declaration order are accepted. A
    // missing member, a repeated one, id together with its alias, a wrong type or trailing text
    // makes the file count as unpublished, which is not an error.
    const Case cases[] = {
        {R"({"protocolVersion":6,"id":"abc","instanceId":"i-1","pid":42,"endpoint":"/run/x.sock","extra":{"a":1}})",
         true},
        {R"({"protocolVersion":6,"projectId":"abc","instanceId":"i-1","pid":42,"endpoint":"/run/x.sock"})", true},
        {R"([6,"abc","i-1",42,"/run/x.sock"])", true},
        {R"({"protocolVersion":6,"id":"abc","instanceId":"i-1","pid":42})", false},
        {R"({"protocolVersion":6,"id":"abc","projectId":"abc","instanceId":"i-1","pid":42,"endpoint":"/run/x.sock"})",
         false},
        {R"({"protocolVersion":6,"id":"abc","instanceId":"i-1","pid":42,"pid":42,"endpoint":"/run/x.sock"})", false},
        {R"({"protocolVersion":"6","id":"abc","instanceId":"i-1","pid":42,"endpoint":"/run/x.sock"})", false},
        {R"({"protocolVersion":6,"id":"abc","instanceId":"i-1","pid":42,"endpoint":"/run/x.sock"} trailing)", false},
        {"", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        ::tavix::testing::write_text(path, std::string(c.text));
        auto read = read_descriptor(path);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->has_value(), c.published) << c.text;
        if (c.published) {
            EXPECT_EQ(**read, kDescriptor) << c.text;
        }
    }

    fs::remove(path);
    auto missing = read_descriptor(path);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // A directory opens but cannot be read, so this is a true error, unlike a missing file or
    // malformed text.
    fs::create_directory(path);
    auto folder = read_descriptor(path);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "read " + path.string() + ": Is a directory (os error 21)");
}

TEST_F(ServerLocation, StartMarker) {
    const fs::path marker = tmp_ / "loops-server.starting";
    // A marker that does not exist is not stale.
    EXPECT_FALSE(start_marker_stale(marker));
    EXPECT_EQ(create_start_marker(marker, 1234), true);
    EXPECT_EQ(::tavix::testing::read_text(marker), "1234\n");
    EXPECT_EQ(mode_of(marker), 0600u);
    // False means the marker already exists; the first starter's pid stays in it. Failure to
    // create the file at all is the separate error case at the end.
    EXPECT_EQ(create_start_marker(marker, 99), false);
    EXPECT_EQ(::tavix::testing::read_text(marker), "1234\n");

    // One fixed time is used for setting and judging the age, so a slow run cannot shift the
    // result. 29 seconds is still fresh and 31 is stale.
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(marker, now - std::chrono::seconds(29));
    EXPECT_FALSE(start_marker_stale(marker, now));
    fs::last_write_time(marker, now - std::chrono::seconds(31));
    EXPECT_TRUE(start_marker_stale(marker, now));

    auto no_folder = create_start_marker(tmp_ / "none" / "loops-server.starting", 1);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "create " + (tmp_ / "none" / "loops-server.starting").string() +
                                     ": No such file or directory (os error 2)");
}

TEST_F(ServerLocation, PeerIdentityThroughHello) {
    struct Case {
        std::uint32_t descriptor_version;
        HelloResult hello;
        bool trusted;
    };
    // Version, instance id and pid must all agree. Agreement alone is not enough: a descriptor and
    // a hello that both say version 5 are refused, while both saying 6 pass.
    const Case cases[] = {
        {6, {6, "i-1", 42}, true},  {6, {6, "i-2", 42}, false}, {6, {6, "i-1", 43}, false},
        {6, {5, "i-1", 42}, false}, {5, {5, "i-1", 42}, false}, {7, {6, "i-1", 42}, false},
    };
    for (const auto& c : cases) {
        auto descriptor = kDescriptor;
        descriptor.protocol_version = c.descriptor_version;
        EXPECT_EQ(identity_matches(descriptor, c.hello), c.trusted)
            << c.descriptor_version << " " << c.hello.protocol_version << " " << c.hello.instance_id << " "
            << c.hello.pid;
    }
}

TEST_F(ServerLocation, SpecificationFolder) {
    EXPECT_EQ(tavix_dir("/o/store"), fs::path("/o/store/tavix"));
}

} // namespace
} // namespace tavix::studio::loops_wire

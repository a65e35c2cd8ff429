#pragma once
// The host folder every running instance owns inside the instances directory (named by its
// pid), which server it publishes, the sweep of folders whose instance and server are gone,
// and the start marker that lets one connect flow at a time start a server for a folder.
// The file system is the only shared state: every instance of the same user meets here.
#include "common/expected.hpp"
#include "studio/wire/loops_wire/server_location.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavix::studio::loops {

// base / "<own pid>"; creates nothing.
std::filesystem::path host_dir(const std::filesystem::path& base);
// The pid a host folder's name gives (a directory named by an unsigned 32-bit decimal).
std::optional<std::uint32_t> instance_of(const std::filesystem::path& entry);
// The pid of the server the folder publishes.
std::optional<std::uint32_t> host_pid(const std::filesystem::path& folder);
// Removes host folders whose instance and published server are both gone; never fails.
void sweep_hosts(const std::filesystem::path& base);
// Another live instance whose host folder publishes that server.
std::optional<std::uint32_t> hosting_instance(const std::filesystem::path& base, std::uint32_t server_pid);

// Which file a marker is: its inode and modification time. A marker is only broken once it
// is 30 seconds old, so a replacement never has the time of the one it replaced, even where
// the file system hands out the same inode again.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Proof that this flow holds a start marker. Dropping it removes the marker, but only while
// the marker is still the one this guard created: a flow that broke a stale marker and made
// its own keeps it.
class StartGuard {
public:
    StartGuard(std::filesystem::path path, FileIdentity id) : path_(std::move(path)), id_(id) {}
    StartGuard(StartGuard&& other) noexcept;
    StartGuard& operator=(StartGuard&&) = delete;
    StartGuard(const StartGuard&) = delete;
    ~StartGuard();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    FileIdentity id_;
};

// Held: a guard; busy (another flow holds a marker at most 30 s old): none; or an error text.
[[nodiscard]] Result<std::optional<StartGuard>> acquire_start(const std::filesystem::path& marker);

[[nodiscard]] Status remove_file_if_present(const std::filesystem::path& path);
// The descriptor, then the socket.
[[nodiscard]] Status remove_stale_publication(const loops_wire::ServerPaths& paths);

} // namespace tavix::studio::loops

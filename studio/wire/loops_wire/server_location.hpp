#pragma once
// Where a model server publishes itself for a state directory (a project's store folder or
// a desktop instance's host folder): its Unix socket in the user's private runtime
// directory, the descriptor file that says who listens there, and the start marker a
// starter holds while a server comes up. Every party computes the same paths.
#include "common/expected.hpp"
#include "common/json/codec.hpp"
#include "studio/wire/loops_wire/handshake.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::studio::loops_wire {

inline constexpr std::string_view kDescriptorFileName = "loops-server.json";
inline constexpr std::string_view kStartMarkerFileName = "loops-server.starting";
inline constexpr std::string_view kRuntimeDirName = "tavix-studio";
// A start that leaves its marker this long has died without cleaning up.
inline constexpr std::chrono::seconds kStartMarkerStaleAfter{30};
// Socket paths must fit sockaddr_un with room to spare on every platform we share files with.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

struct ServerPaths {
    std::string id{};                   // SHA-256 of the canonical state directory, 64 lowercase hex digits
    std::filesystem::path socket{};     // private runtime directory / first 32 digits + ".sock"
    std::filesystem::path descriptor{}; // canonical state directory / "loops-server.json"
    std::filesystem::path starting{};   // canonical state directory / "loops-server.starting"
};

// The file "loops-server.json".
struct ServerDescriptor {
    std::uint32_t protocol_version = 0;
    std::string id{};          // the id of the folder the descriptor lies in
    std::string instance_id{}; // different for every start of a server
    std::uint32_t pid = 0;
    std::filesystem::path endpoint{}; // the socket the server listens on
    bool operator==(const ServerDescriptor&) const = default;
};

// Creates the state directory (and the private runtime directory) when missing, resolves
// it and returns its paths. The runtime directory must be a real directory owned by the
// real user; its permissions are forced to 0700.
[[nodiscard]] Result<ServerPaths> server_paths(const std::filesystem::path& state_dir);

// The id of a canonical path: the SHA-256 of its text (invalid UTF-8 replaced by U+FFFD).
std::string path_id(const std::filesystem::path& canonical);

// None when no descriptor is published there (missing, or not a descriptor); an error text
// when the file exists but cannot be read.
[[nodiscard]] Result<std::optional<ServerDescriptor>> read_descriptor(const std::filesystem::path& path);

// Publishes atomically through an exclusive 0600 temporary file "<stem>.<instanceId>.tmp".
[[nodiscard]] Status write_descriptor(const std::filesystem::path& path, const ServerDescriptor& descriptor);

// The descriptor's text: indented, members in declaration order, one final newline.
[[nodiscard]] Result<std::string> descriptor_text(const ServerDescriptor& descriptor);

// Takes the start marker: true when this call created it, false when it exists already.
[[nodiscard]] Result<bool> create_start_marker(const std::filesystem::path& path, std::uint32_t pid);

// Whether a marker was last modified more than kStartMarkerStaleAfter before `now`; false
// when there is none.
bool start_marker_stale(const std::filesystem::path& path,
                        std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// Whether the server that answered "hello" is the one the descriptor publishes: the same
// instance and process, both speaking this side's protocol version. A client trusts a
// published server only then.
bool identity_matches(const ServerDescriptor& descriptor, const HelloResult& hello);

// The folder where a project's server keeps its specifications.
std::filesystem::path tavix_dir(const std::filesystem::path& base);

} // namespace tavix::studio::loops_wire

namespace tavix::json {

template <> struct Record<studio::loops_wire::ServerDescriptor> {
    using T = studio::loops_wire::ServerDescriptor;
    static constexpr std::string_view name = "ServerDescriptor";
    static constexpr auto fields =
        entries(field<&T::protocol_version>("protocolVersion"), field<&T::id>("id").also_read("projectId"),
                field<&T::instance_id>("instanceId"), field<&T::pid>("pid"), field<&T::endpoint>("endpoint"));
};

} // namespace tavix::json

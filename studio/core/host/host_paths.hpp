#pragma once
// Where things are, without a window: the per-user data folder, the folder the user launched
// from, the compiler to run, the packaged resources beside the executable and the path under
// which others should start this program. Pure look-ups: nothing here writes, and every call
// reads the environment anew.
#include "common/expected.hpp"

#include <filesystem>
#include <optional>

namespace tavix::studio::host_paths {

// TAVIX_STUDIO_DATA_DIR as is; else $XDG_DATA_HOME/<app id>; else $HOME/.local/share/<app id>.
// Error: "no app data dir: set TAVIX_STUDIO_DATA_DIR or HOME". Neither created nor checked.
[[nodiscard]] Result<std::filesystem::path> default_data_dir();

// OWD inside a running AppImage (the executable under APPDIR, OWD an existing folder); the
// current folder otherwise, or the system's text when it cannot be read.
[[nodiscard]] Result<std::filesystem::path> launch_dir();

// TAVIX_BIN, a relative value with a folder part taken from the launch folder; "tavix" when unset.
std::filesystem::path tavix_program();

// The packaged resource folder beside the executable; none in a development build.
std::optional<std::filesystem::path> bundled_resource_dir();

// The folder holds the engine (tavix-engine) or the compiler (tavix) as a regular file.
bool has_bundled_resources(const std::filesystem::path& folder);

// has_bundled_resources, and neither the folder nor an ancestor holds the build tree's
// marker file: a development build has no packaged resources.
bool is_packaged_resource_dir(const std::filesystem::path& folder);

// The path to start this program again: the AppImage file inside a running image, else the
// executable. Error: "resolve own binary: {}".
[[nodiscard]] Result<std::filesystem::path> own_exe();

// The build tree's marker: CMake writes it at the top of every build folder and no package
// ever ships it.
inline constexpr const char* kBuildTreeMarker = "CMakeCache.txt";

namespace detail {
// The same look-ups with the executable's path given, for tests.
[[nodiscard]] Result<std::filesystem::path> launch_dir_for(const Result<std::filesystem::path>& exe);
std::optional<std::filesystem::path> bundled_resource_dir_for(const std::filesystem::path& exe);
[[nodiscard]] Result<std::filesystem::path> current_exe();
} // namespace detail

} // namespace tavix::studio::host_paths

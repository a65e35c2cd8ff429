#pragma once
// The updater: asks the update service for a release for this target, downloads it with
// progress, verifies its signature with the build's public key and installs it in place of
// the installed program.
#include "common/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavix::studio::app::upgrade {

struct Update {
    std::string version;
    std::string url;
    std::string signature;
};

struct UpdaterSettings {
    std::string endpoint; // with {{target}}, {{arch}}, {{bundle_type}}, {{current_version}}
    std::string public_key;
    std::string current_version;
    // The installed program that the package replaces (the AppImage file).
    std::optional<std::filesystem::path> target;
};

class Updater {
public:
    // Fails when the build has no public key: nothing could be verified.
    [[nodiscard]] static Result<Updater> create(UpdaterSettings settings);

    // None when the service names no newer release (or answers without content).
    [[nodiscard]] Result<std::optional<Update>> check() const;

    using Chunk = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;
    using Finished = std::function<void()>;
    // Downloads, verifies and installs; nothing is installed when the signature fails.
    [[nodiscard]] Status download_and_install(const Update& update, const Chunk& on_chunk,
                                              const Finished& on_finish) const;

    const UpdaterSettings& settings() const { return settings_; }

private:
    explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
    UpdaterSettings settings_;
};

// The settings of the running program: the build's endpoint and key, the product version and
// $APPIMAGE as the target.
UpdaterSettings settings_of_this_build();

} // namespace tavix::studio::app::upgrade

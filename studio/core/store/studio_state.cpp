/*
 * Thin file operations over the sys, json and atomic-file helpers, with no state of their own. An
 * atomic write goes from write_json_atomic, which supplies a temporary path, to write_json, which
 * turns the value into text and hands it to write_file_synced. A failed read gives an empty
 * optional without a cause; a failed write gives a Status with its text.
 */
#include "studio/core/store/studio_state.hpp"

#include "common/atomic_file.hpp"
#include "common/sys.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <fcntl.h>

namespace tavix::studio::store {

std::optional<Json> read_json(const std::filesystem::path& path) {
    auto text = sys::read_file(path.string());
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    auto value = json::parse(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::string pretty_text(const Json& value) {
    return json::to_pretty(value);
}

Status write_json(const std::filesystem::path& path, const Json& value) {
    // A bare name such as "a.json" has an empty parent, which names no folder to create.
    if (auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(sys::error_text(ec.value()));
    }
    return write_file_synced(path, pretty_text(value));
}

Status write_json_atomic(const std::filesystem::path& path, const Json& value) {
    // The temporary path lies beside the target, so write_json, in making its parent, makes the
    // target's folder too.
    return replace_atomically(path, [&](const std::filesystem::path& temp) { return write_json(temp, value); });
}

Status write_private(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = sys::open(path.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!fd) return fail(sys::error_text(fd.error()));
    if (auto w = sys::write_all(fd->get(), bytes); !w) return fail(sys::error_text(w.error()));
    return {};
}

std::optional<FileLock> hold_data_dir_lock(const std::filesystem::path& data_dir) {
    return FileLock::hold(data_dir);
}

std::uint64_t now_ms() {
    return tavix::now_ms();
}

std::filesystem::path canonical(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved;
}

} // namespace tavix::studio::store

#pragma once
// Test support for the workspace code: a host that records every event together with this
// instance's registry entry as it stood at that moment, folders made trusted on request,
// and a file that cannot be replaced.
#include "common/check.hpp"
#include "studio/core/context/ctx.hpp"
#include "studio/core/host/host.hpp"
#include "studio/core/proc/child_process.hpp"
#include "studio/core/store/studio_state.hpp"
#include "studio/core/workspaces/lock.hpp"
#include "studio/core/workspaces/trust.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tavix::studio::test_support {

namespace fs = std::filesystem;

struct Emitted {
    std::string name;
    json::Json payload;
    std::string registry; // instances/<pid>.json of this process when the event was emitted
};

class RecordingHost final : public Host {
public:
    explicit RecordingHost(DataDir data_dir) : data_dir_(std::move(data_dir)) {}

    DataDir data_dir_;
    std::optional<fs::path> resources;

    std::vector<Emitted> events() {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<Emitted> events_named(std::string_view name) {
        std::vector<Emitted> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        emitted_.clear();
    }

    [[nodiscard]] DataDir app_data_dir() const override { return data_dir_; }
    std::optional<fs::path> resource_dir() const override { return resources; }
    void emit(std::string_view name, json::Json payload) override {
        std::string registry;
        if (data_dir_)
            registry = tavix::testing::read_text(*data_dir_ / "instances" / fmt::format("{}.json", ::getpid()));
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(name), std::move(payload), std::move(registry)});
    }
    PathAnswer pick_folder() override { return Cancelled{}; }
    PathAnswer pick_file(std::string_view, const std::vector<std::string>&) override { return Cancelled{}; }
    PathAnswer pick_file_in(std::string_view, const fs::path&) override { return Cancelled{}; }
    PathAnswer save_file(std::string_view, std::string_view, const std::vector<std::string>&) override {
        return Cancelled{};
    }
    ConfirmAnswer confirm(std::string_view) override { return Cancelled{}; }
    [[nodiscard]] Result<Opened> open_url(std::string_view) override { return Opened::ByPage; }
    [[nodiscard]] Status set_zoom(double) override { return {}; }
    bool is_focused() override { return false; }
    void focus_window() override {}
    void notify(std::string_view, std::string_view) override {}
    void set_badge_count(std::optional<std::int64_t>) override {}
    bool error_reporting_armed() override { return false; }

private:
    std::mutex mutex_;
    std::vector<Emitted> emitted_;
};

// A data directory, a folder of project folders and a context on them. The operator port is
// set so that every change rewrites the registry entry.
struct WorkspaceWorld {
    tavix::testing::TempDir tmp{"tavix-ws"};
    fs::path base = store::canonical(tmp.path());
    fs::path data = base / "data";
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>(data);
    Ctx ctx = Ctx::create(host);

    WorkspaceWorld() {
        fs::create_directories(data);
        ctx->set_operator_port(4321);
    }
    ~WorkspaceWorld() {
        for (const auto& p : ctx->open_projects()) workspaces::lock::release_project_lock(DataDir(data), p);
    }

    fs::path folder(const std::string& name, bool trusted = true) {
        fs::create_directories(base / "p" / name);
        fs::path f = store::canonical(base / "p" / name);
        if (trusted) TAVIX_CHECK(workspaces::trust::remember_trusted_workspace_in(data, f).has_value());
        return f;
    }
    fs::path registry_file() const { return data / "instances" / fmt::format("{}.json", ::getpid()); }
};

// Makes a file impossible to replace or remove for as long as this object lives: immutable
// for the superuser (who ignores permissions), its folder read-only for everybody else.
class Unreplaceable {
public:
    explicit Unreplaceable(fs::path file) : file_(std::move(file)) {
        if (::geteuid() == 0) {
            int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close(fd);
            ok_ = immutable_;
        } else {
            ok_ = ::chmod(file_.parent_path().c_str(), 0555) == 0;
        }
    }
    ~Unreplaceable() {
        if (immutable_) {
            int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        } else if (ok_) {
            ::chmod(file_.parent_path().c_str(), 0755);
        }
    }
    Unreplaceable(const Unreplaceable&) = delete;
    Unreplaceable& operator=(const Unreplaceable&) = delete;
    // False where the file system offers neither way.
    bool ok() const { return ok_; }

private:
    fs::path file_;
    bool immutable_ = false;
    bool ok_ = false;
};

} // namespace tavix::studio::test_support

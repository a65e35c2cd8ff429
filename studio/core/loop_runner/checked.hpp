#pragma once
// The record of each project's last check (the last attempt to read its loops state), and
// the per-project queue that lets refreshes asked for together share one read.
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/commands/catalog/task_answers.hpp"
#include "studio/core/paths/compare.hpp"
#include "studio/core/rt/task.hpp"
#include "studio/wire/loops_wire/failure_reason.hpp"
#include "studio/wire/loops_wire/open_failure.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavix::studio {
class Ctx;
}

namespace tavix::studio::loop_runner::checked {

using Checked = commands::catalog::LoopsChecked;
json::Json to_json(const Checked& record);

namespace stage {
struct Connect {
    std::optional<loops_wire::OpenFailureData> open_failure;
    std::optional<loops_wire::FailureClass> klass;
    std::uint8_t kind = 14;
};
struct Read {
    std::optional<std::uint8_t> closed; // the client's close code, none while it is open
};
} // namespace stage
using ReadStage = std::variant<stage::Connect, stage::Read>;

// A failed read: its message, and where it failed.
struct Failure {
    std::string message;
    ReadStage stage;
};

// A project's shared reads (shared_reads.hpp).
struct Reads;

class Checks {
public:
    Checked update(const std::filesystem::path& dir, const std::function<void(Checked&)>& change);
    std::shared_ptr<Reads> reads(const std::filesystem::path& dir);
    Checked get(const std::filesystem::path& dir);

private:
    struct Less {
        bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
            return paths::compare_paths(a, b) < 0;
        }
    };
    struct Entry {
        Checked record;
        std::shared_ptr<Reads> reads; // made by the first reads()
    };
    Guarded<std::map<std::filesystem::path, Entry, Less>> entries_{"check", PoisonPolicy::Abort};
};

// "loops-checked" with the record's keys and "repoDir" at the same level.
void emit(const Ctx& ctx, const std::filesystem::path& dir, const Checked& record);
// The analytics event "project_read_failed".
void report_read_failed(const std::filesystem::path& dir, const Failure& failure);
// The properties of that event (without sending it).
json::Json read_failed_properties(const std::filesystem::path& dir, const Failure& failure);

// The commands loops_checked and loops_check_now {repoDir}.
[[nodiscard]] Result<Checked> loops_checked(const Ctx& ctx, const std::string& repo_dir);
rt::Task<Result<Checked>> loops_check_now(Ctx ctx, std::string repo_dir);

} // namespace tavix::studio::loop_runner::checked

#pragma once
// The folders a selected scan of the demo reads: path rules with a revision that guards
// against lost updates, the one selected scan that may run, and the files already read.
// Memory only; one per opened project.
#include "common/expected.hpp"
#include "studio/wire/loops_wire/scan_scope.hpp"
#include "studio/wire/records/component_model.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::loops {

namespace scan_scope {

struct State {
    std::optional<std::uint64_t> run_revision{};
    std::uint64_t revision = 0;
    studio::loops_wire::ScanScopeRules rules{};
    std::set<std::string> complete_files{};
};

std::optional<std::string> governing(const std::string& path, const studio::loops_wire::ScanScopeRules& rules);
std::vector<std::string> selected(const std::vector<std::string>& files,
                                  const studio::loops_wire::ScanScopeRules& rules);
studio::loops_wire::ScanScopeSnapshot snapshot(const State& state, const std::vector<std::string>& files,
                                               const std::vector<studio::records::ComponentRow>& rows);
// The path check of a change: none when it passes.
std::optional<std::string> path_problem(const std::string& path, const std::vector<std::string>& files);

} // namespace scan_scope

class DemoScanScope {
public:
    studio::loops_wire::ScanScopeSnapshot snapshot(const std::vector<std::string>& files,
                                                   const std::vector<studio::records::ComponentRow>& rows);
    [[nodiscard]] Result<studio::loops_wire::ScanScopeSnapshot>
    set(const studio::loops_wire::ScanScopeSetParams& params, const std::vector<std::string>& files,
        const std::vector<studio::records::ComponentRow>& rows);
    [[nodiscard]] Status authorize(std::uint64_t revision, const std::vector<std::string>& files);
    [[nodiscard]] Status begin(std::uint64_t revision, const std::vector<std::string>& files);
    void finish(const std::vector<std::string>& files, bool succeeded);

private:
    std::optional<std::string> refuse_start(std::uint64_t revision, const std::vector<std::string>& files) const;
    std::mutex mutex_;
    scan_scope::State state_;
};

} // namespace tavix::studio::tavix_studio_mock::loops

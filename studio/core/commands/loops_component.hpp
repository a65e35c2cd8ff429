#pragma once
// What the component commands share: paths the page gives made relative to the project, the
// model server's connection and one request on it with its failure reduced to a sentence,
// the view refresh after a change, and the wind-down of a component's runs before it leaves.
//
// The commands run on the thread that calls them (a page-call worker or an HTTP handler,
// never one of the runtime's own threads) and wait there for the model server.
#include "common/expected.hpp"
#include "common/json/json.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::studio {
class Ctx;
class CtxInner;
namespace loops {
class LoopsClient;
}
} // namespace tavix::studio

namespace tavix::studio::commands::loops_component {

// A component's runs get this long to stop before its removal gives up.
inline constexpr std::chrono::milliseconds kWindDownLimit{30'000};
// How often the wind-down looks whether a run still works on the component.
inline constexpr std::chrono::milliseconds kWindDownPoll{50};

// `path` (absolute, or relative to the project) as the path from the project folder, "/"
// between its parts and "" for the folder itself. Both are resolved first, so a link that
// leads out is outside. Errors: "{path}: {error}", "{project}: {error}", "{path} is outside
// the project", "{path} is not a UTF-8 path".
[[nodiscard]] Result<std::string> project_path(const std::filesystem::path& project, const std::filesystem::path& path);

// The project's connection to its model server, or the connection failure's text.
[[nodiscard]] Result<std::shared_ptr<loops::LoopsClient>> client(const Ctx& ctx, const std::filesystem::path& project);

// One request on the project's connection; its result, or the failure's message alone.
[[nodiscard]] Result<json::Json> request(const Ctx& ctx, const std::filesystem::path& project,
                                         const std::string& method, json::Json params);

// Re-reads the project so that later reads see a change (a failed read is only logged, by
// the loop runner), then tells every page and window through "lock-changed" that the
// component's data changed.
void refresh_after_change(const Ctx& ctx, const std::filesystem::path& project, const std::string& key);

// Asks each run to stop, then waits until no live run works on the component. Fails with "a
// run on {key} is still stopping; wait for it to end and retry {word}" past the limit; the
// runs keep stopping.
[[nodiscard]] Status wind_down_runs(const Ctx& ctx, const std::vector<std::uint64_t>& runs,
                                    std::chrono::milliseconds limit, const std::filesystem::path& project,
                                    const std::string& key, std::string_view word);

// {"components", "projectDir", "projectKey"} of the runner's cached view.
json::Json component_list(const Ctx& ctx, const std::filesystem::path& project);

// The component's removal mark, taken away when this goes, whatever path the call took.
class RemovalMark {
public:
    // The component's live runs, or "{key} is already being deleted".
    [[nodiscard]] static Result<RemovalMark> take(const Ctx& ctx, const std::filesystem::path& project,
                                                  const std::string& key);
    RemovalMark(RemovalMark&& other) noexcept;
    RemovalMark& operator=(RemovalMark&&) = delete;
    RemovalMark(const RemovalMark&) = delete;
    ~RemovalMark();

    const std::vector<std::uint64_t>& runs() const { return runs_; }
    void release();

private:
    RemovalMark(const Ctx& ctx, std::filesystem::path project, std::string key, std::vector<std::uint64_t> runs);
    std::shared_ptr<CtxInner> ctx_; // keeps the runner alive while the mark stands
    std::filesystem::path project_;
    std::string key_;
    std::vector<std::uint64_t> runs_;
    bool held_ = false;
};

} // namespace tavix::studio::commands::loops_component

#pragma once
// The shared context: the one object through which every command, task and server of an
// instance reaches its state and surroundings. `Ctx` is a cheap shared reference; the inner
// record lives until the last copy is gone.
#include "common/expected.hpp"
#include "common/guarded.hpp"
#include "common/json/json.hpp"
#include "studio/core/auth/sink/sink.hpp"
#include "studio/core/context/demo_programs.hpp"
#include "studio/core/context/open_workspace.hpp"
#include "studio/core/context/page.hpp"
#include "studio/core/context/work_objects.hpp"
#include "studio/core/host/host.hpp"
#include "studio/core/rt/broadcast.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tavix::studio {

namespace events {
template <typename P> struct Event;
template <typename P> [[nodiscard]] Result<json::Json> payload_json(const P& payload);
} // namespace events

// One backend event for in-process subscribers.
struct Event {
    std::string name; // kebab-case, e.g. "workspace-changed"
    json::Json payload;
};

using EventChannel = rt::Broadcast<Event>;

// The broadcast channel keeps this many events for receivers that have not read them.
inline constexpr std::size_t kEventCapacity = 1024;

class CtxInner final : public auth::AuthSink {
public:
    CtxInner(std::shared_ptr<Host> host, std::unique_ptr<WorkObjects> work);
    ~CtxInner() override;
    CtxInner(const CtxInner&) = delete;
    CtxInner& operator=(const CtxInner&) = delete;

    Host& host() const { return *host_; }
    const std::shared_ptr<Host>& host_ref() const { return host_; }
    [[nodiscard]] DataDir app_data_dir() const;

    std::optional<OpenWorkspace> open_workspace() const;
    void set_open(std::optional<OpenWorkspace> workspace);
    // Members held by another instance are not included.
    std::vector<std::filesystem::path> open_projects() const;
    std::optional<std::filesystem::path> active_project() const;
    std::optional<std::filesystem::path> pending_project() const;
    void set_pending_project(std::optional<std::filesystem::path> folder);

    // Set once, when the MCP operator server has bound; false when it was set already.
    bool set_operator_port(std::uint16_t port);
    std::optional<std::uint16_t> operator_port() const;
    // Set once by the served mode; never in the desktop window.
    bool set_instance_page(Page page);
    const Page* instance_page() const;

    // The mock programs of a demonstration, as the program's entry gave them; none before.
    void set_demo_programs(DemoPrograms programs);
    std::shared_ptr<const DemoPrograms> demo_programs() const;

    // Hands the event to the host and to every subscriber; never waits and never fails.
    void emit(std::string_view name, json::Json payload) const;
    // The same for an event of the program's list (events.hpp): the payload written through its
    // description; one that cannot be written is not sent, and a line says why.
    template <typename P> void emit(const events::Event<P>& event, const std::type_identity_t<P>& payload) const {
        auto written = events::payload_json(payload);
        if (!written) return unwritten(event.name, written.error());
        emit(event.name, std::move(*written));
    }
    // A receiver of every event emitted after this call.
    EventChannel::Receiver subscribe() const;

    // Serialises every change of the open workspace; the first lock taken on that path.
    std::mutex& switch_lock() const { return switch_lock_; }

    // The next task id, from the pipeline controller's counter: ids grow by one and are never
    // reused.
    std::uint64_t next_task_id() const;

    controller::TaskRegistry& task_registry() const { return work_->task_registry(); }
    loop_runner::LoopRunner& loop_runner() const { return work_->loop_runner(); }
    controller::PipelineController& pipeline_controller() const { return work_->pipeline_controller(); }
    controller::SetupPipeline& setup_pipeline() const { return work_->setup_pipeline(); }
    // The runs outside agents started through the operator, and the questions they wait on.
    const std::shared_ptr<mcp::runs::RunStore>& run_store() const { return work_->run_store(); }
    mcp::runs::AgentAsking& agent_asking() const { return work_->agent_asking(); }
    // The loop runner as the services beneath it reach it.
    RunnerCalls& runner_calls() const { return work_->runner_calls(); }
    // Kept for the life of the context: looked-up pull requests, locks last seen, model verdicts.
    fix_branch::PullRequests& pull_requests() const { return work_->pull_requests(); }
    lock_watch::LastSeen& last_seen_locks() const { return work_->last_seen_locks(); }
    mcp::reporting::CataloguedModels& catalogued_models() const { return work_->catalogued_models(); }
    // The saved name of the open workspace; `self` is a handle of this context.
    std::optional<std::string> open_workspace_name(const Ctx& self) const { return work_->open_workspace_name(self); }

    // The sign-in code's front end.
    void open_browser(std::string_view address) override;
    void sign_in_address(std::string_view address) override;
    void changed() override;
    void signed_in() override;
    // On for a demonstration launch (boot turns it on).
    auth::DemoBypass& demo_bypass() override { return demo_bypass_; }

private:
    void unwritten(std::string_view name, const std::string& why) const;

    std::shared_ptr<Host> host_;
    // A failed holder leaves the slot usable: the next taker goes on with what it finds.
    mutable Guarded<std::optional<std::filesystem::path>> pending_project_{"pending project", PoisonPolicy::Ignore};
    mutable Guarded<std::optional<OpenWorkspace>> open_workspace_{"open workspace", PoisonPolicy::Ignore};
    mutable std::mutex switch_lock_;
    mutable Guarded<std::shared_ptr<const DemoPrograms>> demo_programs_{"demo programs", PoisonPolicy::Ignore};
    auth::DemoBypass demo_bypass_;

    // Destroyed after the event channel and before the host and the application state.
    std::unique_ptr<WorkObjects> work_;

    static constexpr std::uint32_t kNoPort = 0x10000;
    std::atomic<std::uint32_t> operator_port_{kNoPort};
    std::once_flag page_once_;
    std::atomic<const Page*> page_{nullptr};
    std::optional<Page> page_storage_;

    EventChannel::Sender events_;
};

class Ctx {
public:
    // A context with the given host, empty application state, fresh work objects and an event
    // channel without receivers. Defined with the standard work objects
    // (studio/core/boot/work_objects.hpp, which its callers include).
    static Ctx create(std::shared_ptr<Host> host);
    // The same with the given work objects.
    static Ctx with(std::shared_ptr<Host> host, std::unique_ptr<WorkObjects> work);

    CtxInner* operator->() const { return inner_.get(); }
    CtxInner& operator*() const { return *inner_; }
    const std::shared_ptr<CtxInner>& shared() const { return inner_; }

private:
    friend class WeakCtx;
    explicit Ctx(std::shared_ptr<CtxInner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<CtxInner> inner_;
};

// A handle that does not keep the context alive, for threads that live as long as something
// the context itself holds.
class WeakCtx {
public:
    explicit WeakCtx(const Ctx& ctx) : inner_(ctx.shared()) {}
    // The context, while any other handle still holds it.
    std::optional<Ctx> lock() const {
        auto inner = inner_.lock();
        if (!inner) return std::nullopt;
        return Ctx(std::move(inner));
    }

private:
    std::weak_ptr<CtxInner> inner_;
};

} // namespace tavix::studio

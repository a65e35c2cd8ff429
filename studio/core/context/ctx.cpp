/*
 * Holds the state that the parts of one instance share and passes their events on. The open
 * workspace, the pending project and the demo programs each sit behind their own lock, and their
 * getters return copies, so no caller holds a lock afterwards. The operator port and the page are
 * set once and read through atomics. An event reaches the host first, then the work objects, then
 * the subscribers; sign-in addresses and status changes take that same path.
 */
#include "studio/core/context/ctx.hpp"

#include "common/log.hpp"
#include "studio/core/context/events.hpp"

namespace tavix::studio {

namespace {
EventChannel::Sender new_event_channel() {
    // The first receiver goes at once: events sent while nobody listens are dropped.
    auto [sender, first] = EventChannel::create(kEventCapacity);
    return sender;
}
} // namespace

CtxInner::CtxInner(std::shared_ptr<Host> host, std::unique_ptr<WorkObjects> work)
    : host_(std::move(host)), work_(std::move(work)), events_(new_event_channel()) {
    // The members are checked, not the parameters, which are already moved from and null here.
    TAVIX_CHECK(host_ != nullptr);
    TAVIX_CHECK(work_ != nullptr);
}

CtxInner::~CtxInner() = default;

std::uint64_t CtxInner::next_task_id() const {
    return work_->next_task_id();
}

DataDir CtxInner::app_data_dir() const {
    return host_->app_data_dir();
}

std::optional<OpenWorkspace> CtxInner::open_workspace() const {
    return *open_workspace_.lock();
}

void CtxInner::set_open(std::optional<OpenWorkspace> workspace) {
    *open_workspace_.lock() = std::move(workspace);
}

std::vector<std::filesystem::path> CtxInner::open_projects() const {
    // `slot` holds the lock until the return value has been copied, so the workspace cannot be
    // replaced between the test and the copy.
    auto slot = open_workspace_.lock();
    if (!*slot) return {};
    return (*slot)->projects;
}

std::optional<std::filesystem::path> CtxInner::active_project() const {
    auto slot = open_workspace_.lock();
    if (!*slot) return std::nullopt;
    return (*slot)->focus;
}

std::optional<std::filesystem::path> CtxInner::pending_project() const {
    return *pending_project_.lock();
}

void CtxInner::set_pending_project(std::optional<std::filesystem::path> folder) {
    *pending_project_.lock() = std::move(folder);
}

// kNoPort is 0x10000 (65536), one above the largest 16-bit value, so even port 0 differs from "not
// set". The first call swaps 65536 for, say, 8080; a later call finds 8080, changes nothing and
// returns false.
bool CtxInner::set_operator_port(std::uint16_t port) {
    std::uint32_t expected = kNoPort;
    return operator_port_.compare_exchange_strong(expected, port);
}

std::optional<std::uint16_t> CtxInner::operator_port() const {
    auto port = operator_port_.load();
    if (port == kNoPort) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// Only the first call runs the lambda; a later one leaves `set` false and the stored page
// untouched. The page is stored before its address is published with release order, so a reader
// that gets the pointer through the acquire load sees a complete page.
bool CtxInner::set_instance_page(Page page) {
    bool set = false;
    std::call_once(page_once_, [&] {
        page_storage_ = std::move(page);
        page_.store(&*page_storage_, std::memory_order_release);
        set = true;
    });
    return set;
}

// Null until the page is set; after that the pointer stays valid for the life of the context.
const Page* CtxInner::instance_page() const {
    return page_.load(std::memory_order_acquire);
}

// Swaps in a new shared object instead of changing the old one, so a caller still holding the
// earlier programs keeps them intact.
void CtxInner::set_demo_programs(DemoPrograms programs) {
    *demo_programs_.lock() = std::make_shared<const DemoPrograms>(std::move(programs));
}

std::shared_ptr<const DemoPrograms> CtxInner::demo_programs() const {
    return *demo_programs_.lock();
}

void CtxInner::emit(std::string_view name, json::Json payload) const {
    host_->emit(name, payload);
    work_->observe(name, payload);
    // The payload is moved only in this last step, because the host and the work objects read it
    // before.
    events_.send(Event{std::string(name), std::move(payload)}); // no receiver: dropped
}

void CtxInner::unwritten(std::string_view name, const std::string& why) const {
    log("events", "could not write {}: {}", name, why);
}

EventChannel::Receiver CtxInner::subscribe() const {
    return events_.subscribe();
}

void CtxInner::open_browser(std::string_view address) {
    auto opened = host_->open_url(address);
    if (!opened) {
        log("auth", "could not open the default browser: {}", opened.error());
        return;
    }
    // The page is asked only when the host leaves the opening to it; a failed attempt is logged
    // and sends no event. The braces build the SignInAddress, as the payload type follows from the
    // event alone.
    if (*opened == Opened::ByPage) emit(events::kAuthOpenUrl, {std::string(address)});
}

void CtxInner::sign_in_address(std::string_view address) {
    emit(events::kAuthLoginUrl, {std::string(address)});
}

void CtxInner::changed() {
    emit(events::kAuthChanged, work_->sign_in_status(demo_bypass_));
}

void CtxInner::signed_in() {
    host_->focus_window();
}

Ctx Ctx::with(std::shared_ptr<Host> host, std::unique_ptr<WorkObjects> work) {
    return Ctx(std::make_shared<CtxInner>(std::move(host), std::move(work)));
}

} // namespace tavix::studio

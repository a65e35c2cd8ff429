#pragma once
// The demonstration's sign-in bypass: turned on once for a demonstration launch and never off
// again. The front end holds it (the shared context; an off one elsewhere), so that two
// contexts of one process, as in tests, do not share it.
#include <atomic>

namespace tavix::studio::auth {

class DemoBypass {
public:
    DemoBypass() = default;
    DemoBypass(const DemoBypass&) = delete;
    DemoBypass& operator=(const DemoBypass&) = delete;

    void turn_on() { on_.store(true); }
    bool on() const { return on_.load(); }
    // While on: whether the sample user has signed out.
    bool signed_out() const { return signed_out_.load(); }
    void set_signed_out(bool signed_out) { signed_out_.store(signed_out); }

private:
    std::atomic<bool> on_{false};
    std::atomic<bool> signed_out_{false};
};

} // namespace tavix::studio::auth

#pragma once
// One call of a command on behalf of a client that may go away before it is answered (a
// request of the served page). The call's thread sets it (Caller::Scope) while the command
// runs, and every task the command blocks on (rt::block_on) runs for it: the command finds it
// on its own thread through Caller::current(), and inside those tasks through
// rt::current_caller() (rt.hpp), which reads it from the task's executor.
//
// What it carries: whether the client has gone (set from the server's thread), whether the
// command's waits may end then, what the call holds until it ends (released by end()), and
// the text of a refusal that stands for "busy" in the command's failure.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavix::studio::rt {

class Caller {
public:
    // `may_stop_waiting`: nothing of the command remains to do once its waits have their
    // answers (a read), so a wait may end as soon as the client has gone.
    explicit Caller(bool may_stop_waiting) : may_stop_waiting_(may_stop_waiting) {}
    ~Caller() { end(); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // The call this thread runs for; none outside one (and on the runtime's own threads).
    static std::shared_ptr<Caller> current();

    // Makes `caller` the current one on this thread while it lives.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Caller> caller);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Caller> previous_;
    };

    // The client has gone: the waits that may stop are woken. From any thread; once.
    void leave();
    bool left() const { return left_.load(); }

    // The client shut its side of the connection but may still read the answer: whether that
    // counts as going, which it does for a call that holds something (a model server's waiting
    // place) while it waits. From any thread.
    bool half_close();
    bool half_closed() const { return half_closed_.load(); }
    // How the call makes its client count as gone (the server's departer), and the call that
    // does it: a call whose client half-closed and then asks for a waiting place departs then.
    void on_depart(std::function<void()> depart);
    void depart();

    // The length of the request's body, which the call's arguments take some multiple of while
    // it waits.
    void set_request_bytes(std::size_t bytes) { request_bytes_.store(bytes); }
    std::size_t request_bytes() const { return request_bytes_.load(); }
    // A wait may end now: the client has gone, the command is a read, and no wait is shared.
    bool may_stop() const { return left() && may_stop_waiting_ && shared_.load() == 0; }

    // `wake` runs when the client leaves (at once when it has left); the returned number
    // takes it back (forget()), before what it wakes goes.
    std::uint64_t on_leave(std::function<void()> wake);
    void forget(std::uint64_t subscription);

    // Within it the call's waits do not stop: their outcome is others' too (a read that
    // stands for every refresh asked meanwhile).
    class Shared {
    public:
        explicit Shared(std::shared_ptr<Caller> caller);
        ~Shared();
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        std::shared_ptr<Caller> caller_;
    };

    // Keeps something for the call (a waiting place at a model server) until end().
    void hold(std::string key, std::function<void()> release);
    bool holds(const std::string& key) const;
    // The call is over: what it holds goes back. Idempotent.
    void end();

    // The text of a refusal because something the call needs is busy; a failure of the command
    // that carries it is a refusal of the class `unavailable`.
    void refused_busy(std::string text);
    std::optional<std::string> busy_text() const;

private:
    const bool may_stop_waiting_;
    std::atomic<bool> left_{false};
    std::atomic<bool> half_closed_{false};
    std::atomic<std::size_t> request_bytes_{0};
    std::function<void()> depart_;
    std::atomic<int> shared_{0};
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::function<void()>> wakes_;
    std::uint64_t next_wake_ = 1;
    std::vector<std::pair<std::string, std::function<void()>>> held_;
    std::optional<std::string> busy_;
};

} // namespace tavix::studio::rt

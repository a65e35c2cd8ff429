/*
 * Builds the doorbell on a channel with one slot, so a ring with nobody waiting is kept for the
 * next wait and further rings merge into it.
 */
#include "studio/core/loops/rpc/channels.hpp"
#include "studio/core/rt/rt.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

namespace tavix::studio::loops::rpc {

struct Doorbell::Impl {
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{rt::io(), 1};
};

Doorbell::Doorbell() : impl_(std::make_unique<Impl>()) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() {
    (void)impl_->channel.try_send(boost::system::error_code{});
}

// Returns at once if a ring is stored, which it uses up.
rt::Task<void> Doorbell::wait() {
    co_await impl_->channel.async_receive(rt::asio::use_awaitable);
}

} // namespace tavix::studio::loops::rpc

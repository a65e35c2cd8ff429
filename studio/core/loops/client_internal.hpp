#pragma once
// What the client's own source files share: the connection's writer and the one routine that
// puts a message on it. Included only by the client's .cpp files (it pulls in Asio).
#include "studio/core/loops/client.hpp"
#include "studio/core/rt/rt.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

namespace tavix::studio::loops {

namespace asio = boost::asio;

struct Writer {
    // Takes the connected socket over; throws when the runtime cannot register it.
    explicit Writer(sys::Fd fd)
        : strand(asio::make_strand(rt::io())), socket(strand, asio::local::stream_protocol(), fd.get()),
          lock(strand, 1) {
        fd.release();
        // Set once, before the reader and the writers share the socket.
        socket.non_blocking(true);
    }

    // Every operation on the socket runs on this strand: the reader, the writes, the cancel.
    asio::strand<asio::io_context::executor_type> strand;
    asio::local::stream_protocol::socket socket;
    // The writer's FIFO lock: holding it is having sent the one token the channel buffers.
    asio::experimental::channel<void(boost::system::error_code)> lock;
};

// Cuts the message into lines and writes them as one buffer under the writer's lock. A
// shielded write is never cut short by its caller's cancellation, so no half message is
// left on the stream.
rt::Task<std::expected<void, rpc::LoopsFailure>> write_message(std::shared_ptr<Writer> writer, const Json& message,
                                                               bool shielded = true);

// The reader of one connection; runs on the writer's strand until the connection ends.
rt::Task<void> read_loop(std::shared_ptr<Writer> writer, std::shared_ptr<Routing> routes,
                         std::shared_ptr<asio::cancellation_signal> abort);

} // namespace tavix::studio::loops

#pragma once
// A reader of server-sent events as the operator endpoint sends them: "id:" and "data:"
// lines, an empty line dispatching the event. Bytes may arrive split anywhere, even inside a
// UTF-8 character.
#include <functional>
#include <string>
#include <string_view>

namespace tavix::studio::launcher {

class Sse {
public:
    using OnEvent = std::function<void(const std::string& id, const std::string& data)>;

    // Appends the bytes and dispatches every event completed by them.
    void feed(std::string_view bytes, const OnEvent& on_event);

private:
    std::string buffer_;
    std::string id_;
    std::string data_;
};

} // namespace tavix::studio::launcher

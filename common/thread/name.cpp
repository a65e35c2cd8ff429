#include "common/thread/name.hpp"

#include "common/text.hpp"

#include <pthread.h>

namespace tavix::thread {
namespace {

std::string& full_name() {
    thread_local std::string name;
    return name;
}

} // namespace

std::string os_thread_name(std::string_view name) {
    std::size_t end = 0;
    while (end < name.size()) {
        std::size_t n = static_cast<unsigned char>(name[end]) < 0x80 ? 1 : utf8_sequence_length(name.substr(end));
        if (n == 0) n = 1; // an ill-formed byte stands for itself
        if (end + n > kOsNameBytes) break;
        end += n;
    }
    return std::string(name.substr(0, end));
}

void name_this_thread(std::string_view name) {
    full_name() = std::string(name);
    // Only fails for a name that is too long, which os_thread_name rules out.
    (void)pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

const std::string& this_thread_name() {
    return full_name();
}

} // namespace tavix::thread

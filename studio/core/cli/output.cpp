#include "studio/core/cli/output.hpp"

#include <cerrno>
#include <cstring>

namespace tavix::studio::cli::output {

Status write(std::FILE* to, std::string_view text) {
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), to) != text.size())
        return fail(errno ? std::strerror(errno) : "write failed");
    if (std::fflush(to) != 0) return fail(errno ? std::strerror(errno) : "flush failed");
    return {};
}

Status say(std::FILE* to, std::string_view text) {
    std::string line(text);
    line += '\n';
    return write(to, line);
}

int fail_with(std::string_view message, int code) {
    (void)say(stderr, message);
    return code;
}

int finish(const std::expected<std::string, ExitError>& result) {
    if (result) {
        (void)write(stdout, *result);
        return kExitOk;
    }
    return fail_with(result.error().message, result.error().code);
}

} // namespace tavix::studio::cli::output

#include "studio/core/cli/upgrade.hpp"

#include "studio/core/build_info.hpp"

#include <fmt/format.h>

namespace tavix::studio::cli::upgrade {

std::string reinstall_line() {
    const std::string endpoint = build_info::update_endpoint_template();
    std::string channel = "stable";
    if (auto at = endpoint.find("/update/"); at != std::string::npos) {
        const auto start = at + 8;
        auto end = endpoint.find('/', start);
        if (auto again = endpoint.find("/update/", start); again != std::string::npos && again < end) end = again;
        channel = endpoint.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    std::string line = fmt::format("sh -c \"$(curl -fsSL {}/install.sh)\"", build_info::release_host());
    if (channel != "stable") line = fmt::format("TAVIX_STUDIO_CHANNEL={} {}", channel, line);
    return line;
}

} // namespace tavix::studio::cli::upgrade

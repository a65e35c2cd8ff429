#pragma once
// Routes of the page for tasks.
#include <string>
#include <string_view>

namespace tavix::studio::controller {

// A-Z a-z 0-9 - . _ ~ stay; every other byte is %XX (upper-case hex).
std::string urlenc(std::string_view text);

// "#new" for "__new__", otherwise "#setup/" and the encoded key.
std::string pipeline_return_hash(std::string_view key);

} // namespace tavix::studio::controller

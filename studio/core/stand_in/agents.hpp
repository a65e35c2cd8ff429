#pragma once
// Stand-in for the coding-agent integration's clean-up of what older releases installed:
// nothing of theirs is known yet, so there is nothing to remove.
#include "common/expected.hpp"

namespace tavix::studio::skills {
inline Status remove_legacy_global_skills() {
    return {};
}
} // namespace tavix::studio::skills

namespace tavix::studio::client_extensions {
inline Status remove_legacy_opencode_plugin() {
    return {};
}
} // namespace tavix::studio::client_extensions

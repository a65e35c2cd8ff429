#pragma once
// Components a user added by description (a run with a scope and a definition) and the
// components a user discarded, per opened project, in memory only.
#include "common/expected.hpp"
#include "studio/wire/records/component_model.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavix::studio::tavix_studio_mock::loops {

class Behaviour;

class DemoDescribed {
public:
    // The first definition of a key stays.
    void add(const std::string& key, const std::string& definition);
    // Rows shown as being mapped for their first two seconds, then named with one path.
    std::vector<studio::records::ComponentRow> rows(const Behaviour& behaviour);

private:
    struct Described {
        std::string key;
        std::string definition;
        std::chrono::steady_clock::time_point added_at;
    };
    std::mutex mutex_;
    std::vector<Described> entries_;
};

class DemoDiscarded {
public:
    [[nodiscard]] Status set(const std::string& key, bool discard,
                             const std::vector<studio::records::ComponentRow>& rows);
    void mark(std::vector<studio::records::ComponentRow>& rows);

private:
    std::mutex mutex_;
    std::map<std::string, std::string> discarded_; // key -> seconds since the epoch
};

} // namespace tavix::studio::tavix_studio_mock::loops

#pragma once
// Answers kept per folder with the stamp of what produced them (repository_stamp.hpp): an
// answer is given again only while its folder's stamp is the same bytes, so a change to what
// the stamp reads makes the next ask produce the answer again. At most `kMostKept` folders are
// kept; the one past that drops them all (a studio asks about far fewer folders, so the drop
// only bounds a process that walks many). Safe to use from several threads; the answer is
// produced outside the lock, by the caller, between `find` and `keep`.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tavix::studio::store {

template <class T> class KeptByStamp {
public:
    static constexpr std::size_t kMostKept = 512;

    // The answer kept for `name` with this `stamp`, if `fits` holds for it (an answer kept
    // for a narrower question than this one does not).
    template <class Fits> std::optional<T> find(const std::string& name, const std::string& stamp, Fits&& fits) const {
        std::lock_guard lock(mutex_);
        auto it = kept_.find(name);
        if (it == kept_.end() || it->second.stamp != stamp || !fits(it->second.answer)) return std::nullopt;
        return it->second.answer;
    }

    std::optional<T> find(const std::string& name, const std::string& stamp) const {
        return find(name, stamp, [](const T&) { return true; });
    }

    // Keeps `answer` for `name` with `stamp`, in place of what was kept for it.
    void keep(const std::string& name, std::string stamp, T answer) {
        std::lock_guard lock(mutex_);
        if (kept_.size() >= kMostKept) kept_.clear();
        kept_.insert_or_assign(name, Kept{std::move(stamp), std::move(answer)});
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }

private:
    struct Kept {
        std::string stamp;
        T answer;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

} // namespace tavix::studio::store

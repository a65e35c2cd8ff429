#pragma once
// The best-N lists of a simulation: traces ordered by quality, best first, never longer than
// their bound. One operation for every trace kind that can tell three facts about itself
// (`TraceQuality<T>`): whether it ends in a violation, its number of states, and whether any
// state carries diagnostics. A trace kind tells them through three functions declared beside
// it (`trace_violation`, `trace_length`, `trace_has_diagnostics`), so that its own library
// says how it ranks.
//
// Order: violating before passing; from verbosity 3 on, with diagnostics before without;
// then violating traces shortest first and passing traces longest first.
#include "engine/runtime/ktf_trace.hpp"
#include "engine/trace/verbosity.hpp"

#include <concepts>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavix::engine::trace {

// The three facts of a trace kind, found beside it by argument-dependent lookup.
template <typename T> struct TraceQuality {
    static bool violation(const T& t) { return trace_violation(t); }
    static std::size_t length(const T& t) { return trace_length(t); }
    static bool has_diagnostics(const T& t) { return trace_has_diagnostics(t); }
};

template <> struct TraceQuality<runtime::Trace> {
    static bool violation(const runtime::Trace& t) { return t.violation; }
    static std::size_t length(const runtime::Trace& t) { return t.states.size(); }
    static bool has_diagnostics(const runtime::Trace& t) {
        for (const auto& s : t.states)
            if (!s.diagnostics.empty()) return true;
        return false;
    }
};

template <typename T>
concept RankedTrace = requires(const T& t) {
    { TraceQuality<T>::violation(t) } -> std::convertible_to<bool>;
    { TraceQuality<T>::length(t) } -> std::convertible_to<std::size_t>;
    { TraceQuality<T>::has_diagnostics(t) } -> std::convertible_to<bool>;
};

enum class Rank { Better, Equal, Worse };

// How `a` stands against `b`.
template <RankedTrace T> Rank compare_quality(const T& a, const T& b, Verbosity verbosity) {
    using Q = TraceQuality<T>;
    const bool va = Q::violation(a), vb = Q::violation(b);
    if (va != vb) return va ? Rank::Better : Rank::Worse;
    if (verbosity.ranks_diagnostics()) {
        const bool da = Q::has_diagnostics(a), db = Q::has_diagnostics(b);
        if (da != db) return da ? Rank::Better : Rank::Worse;
    }
    const std::size_t la = Q::length(a), lb = Q::length(b);
    if (la == lb) return Rank::Equal;
    // Shortest counterexample first, longest run first.
    return (va ? la < lb : la > lb) ? Rank::Better : Rank::Worse;
}

// Inserts `trace` at its rank: in front of the last trace of equal rank, else after the last
// better one, else first. Then, when the list held `bound` traces or more before, drops the
// last one. A bound of 0 keeps the list empty.
template <RankedTrace T>
void insert_sorted_by_quality(std::vector<T>& list, T trace, std::size_t bound, Verbosity verbosity) {
    const std::size_t before = list.size();
    std::size_t at = 0;
    if (!list.empty()) {
        // Find the last element that is not worse than the new trace.
        std::size_t base = 0;
        std::size_t size = list.size();
        while (size > 1) {
            const std::size_t half = size / 2;
            const std::size_t mid = base + half;
            if (compare_quality(list[mid], trace, verbosity) != Rank::Worse) base = mid;
            size -= half;
        }
        switch (compare_quality(list[base], trace, verbosity)) {
        case Rank::Equal:
            at = base;
            break;
        case Rank::Better:
            at = base + 1;
            break;
        case Rank::Worse:
            at = 0;
            break;
        }
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(trace));
    if (before >= bound) list.pop_back();
}

} // namespace tavix::engine::trace

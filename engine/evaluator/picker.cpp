/*
 * Forwards each picking operation to whichever strategy the picker holds: random, backtracking or
 * replaying. A pick yields a selection, which is handed back through retry for the next position
 * until nothing comes back. Operations that fit only some strategies are checked at run time: on
 * the others they panic, do nothing or answer empty. Normal draws read and advance the random
 * picker's own generator counter.
 */
#include "engine/evaluator/picker.hpp"

#include "engine/nondet/rng.hpp"
#include "engine/runtime/panic.hpp"

#include <cmath>
#include <numbers>

namespace tavix::engine::evaluator {
namespace {

using runtime::panic;

template <typename... F> struct Overloaded : F... { using F::operator()...; };
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

// The selection type each picker hands out.
template <typename P> using SelectionOf = std::decay_t<decltype(*std::declval<P&>().retry({}))>;

// A uniform number in (0, 1] from the low 53 bits of one output.
double unit_interval(std::uint64_t output) {
    constexpr std::uint64_t mask = (std::uint64_t{1} << 53) - 1;
    // Adding 1 moves the range from 0..2^53-1 to 1..2^53, so an output of 0 gives 2^-53 and not
    // zero, whose logarithm would be infinite.
    return static_cast<double>((output & mask) + 1) * 0x1p-53;
}

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

} // namespace

const Indexes& Selection::indexes() const noexcept {
    // Without the explicit reference return type the lambda would return a copy, and the caller a
    // dangling reference. The result points into the selection and must not outlive it.
    return std::visit([](const auto& s) -> const Indexes& { return s.indexes; }, form);
}

Picker Picker::thread_random() {
    return random(nondet::thread_seed());
}

Outcome<std::optional<Selection>> Picker::pick(Domain domain) {
    return std::visit(
        [&](auto& picker) -> Outcome<std::optional<Selection>> {
            auto picked = picker.pick(domain);
            if (!picked) return std::unexpected(std::move(picked).error());
            if (!*picked) return std::nullopt;
            return Selection(std::move(**picked));
        },
        form_);
}

std::optional<Selection> Picker::retry(Selection selection) {
    return std::visit(
        [&](auto& picker) -> std::optional<Selection> {
            using S = SelectionOf<std::decay_t<decltype(picker)>>;
            // The selection must be of the type the picker now held hands out; another type
            // panics. It is moved from, so the caller goes on with the returned one.
            auto* own = std::get_if<S>(&selection.form);
            if (own == nullptr) panic("internal error: entered unreachable code");
            auto next = picker.retry(std::move(*own));
            if (!next) return std::nullopt;
            return Selection(std::move(*next));
        },
        form_);
}

std::vector<Indexes> Picker::get_choices() const {
    return std::visit(
        Overloaded{
            [](const nondet::RandomPicker&) -> std::vector<Indexes> { panic("Cannot get choices from random picker"); },
            [](const nondet::BacktrackingPicker& p) {
                std::vector<Indexes> out;
                out.reserve(p.choice_count());
                for (std::size_t i = 0; i < p.choice_count(); ++i) out.push_back(p.indexes(i));
                return out;
            },
            [](const nondet::ReplayingPicker& p) {
                const auto answered = p.answered();
                return std::vector<Indexes>(answered.begin(), answered.end());
            },
        },
        form_);
}

std::uint64_t Picker::get_state() const {
    if (const auto* random = as_random()) return random->state();
    panic("Cannot get state of a backtracking picker");
}

// A replaying picker ignores the call; a random one panics.
void Picker::step_forward() {
    if (auto* backtracking = as_backtracking()) return backtracking->step_forward();
    if (as_random() != nullptr) panic("Cannot step forward on a random picker");
}

bool Picker::step_back() {
    if (auto* backtracking = as_backtracking()) return backtracking->step_back();
    if (as_random() != nullptr) panic("Cannot step back on a random picker");
    return false;
}

// Pickers other than a backtracking one answer with nothing, without a panic.
std::optional<Picker> Picker::steal() {
    if (auto* backtracking = as_backtracking()) {
        auto stolen = backtracking->steal();
        if (!stolen) return std::nullopt;
        return Picker(std::move(*stolen));
    }
    return std::nullopt;
}

double Picker::standard_normal() {
    auto* random = as_random();
    if (random == nullptr) panic("Cannot draw a random number from a deterministic picker");
    // Box-Muller transform over two consecutive counter values: a counter of 10 uses 10 and 11 and
    // is left at 12. Only the cosine half is used, so no spare value is kept between calls.
    const std::uint64_t c = random->rng.counter;
    const double u1 = unit_interval(nondet::squares64(c));
    const double u2 = unit_interval(nondet::squares64(saturating_add(c, 1)));
    random->rng.counter = saturating_add(c, 2);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

} // namespace tavix::engine::evaluator

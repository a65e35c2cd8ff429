#pragma once
// The choice source of an evaluation environment: one of the random, backtracking and
// replaying pickers behind one interface. The choice operators only pick and retry; the
// drivers use the operations of the kind they created, and asking a kind for an operation
// it does not have is an internal fault (a panic with a fixed text).
#include "engine/nondet/backtracking.hpp"
#include "engine/nondet/bounds.hpp"
#include "engine/nondet/random.hpp"
#include "engine/nondet/replaying.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tavix::engine::evaluator {

using nondet::Bounds;
using nondet::Domain;
using nondet::Indexes;
using nondet::Outcome;

// What a pick hands out; always of the form of the picker that made it.
class Selection {
public:
    using Form = std::variant<nondet::RandomSelection, nondet::BacktrackingSelection, nondet::ReplayingSelection>;

    Selection(nondet::RandomSelection s) : form(std::move(s)) {}       // NOLINT(google-explicit-constructor)
    Selection(nondet::BacktrackingSelection s) : form(std::move(s)) {} // NOLINT(google-explicit-constructor)
    Selection(nondet::ReplayingSelection s) : form(std::move(s)) {}    // NOLINT(google-explicit-constructor)

    // The position to turn into an element with `at_indexes` of the domain.
    const Indexes& indexes() const noexcept;

    Form form;
};

class Picker {
public:
    enum class Kind : std::uint8_t { Random, Backtracking, Replaying };

    // A random picker whose counter starts at the seed.
    static Picker random(std::uint64_t seed) { return Picker(nondet::RandomPicker(seed)); }
    // A random picker seeded from the calling thread's random generator.
    static Picker thread_random();
    static Picker backtracking() { return Picker(nondet::BacktrackingPicker()); }
    // Replays positions recorded earlier (for instance by `get_choices`).
    static Picker replaying(std::vector<Indexes> recording) {
        return Picker(nondet::ReplayingPicker(std::move(recording)));
    }

    explicit Picker(nondet::RandomPicker p) : form_(std::move(p)) {}
    explicit Picker(nondet::BacktrackingPicker p) : form_(std::move(p)) {}
    explicit Picker(nondet::ReplayingPicker p) : form_(std::move(p)) {}

    Kind kind() const noexcept { return static_cast<Kind>(form_.index()); }

    // A bounds failure of the domain comes back unchanged; no selection for an empty domain
    // (or, replaying, for a recording that does not match).
    [[nodiscard]] Outcome<std::optional<Selection>> pick(Domain domain);
    // The body failed with this selection: the next one, or none.
    // Panics "internal error: entered unreachable code" for a selection of another form.
    std::optional<Selection> retry(Selection selection);

    // Backtracking: every choice point, the step in progress included; replaying: the
    // positions answered so far. Panics on a random picker.
    std::vector<Indexes> get_choices() const;
    // The random picker's counter, reusable as a seed. Panics on the other kinds.
    std::uint64_t get_state() const;
    void step_forward();
    bool step_back();
    std::optional<Picker> steal();
    // A standard normal draw (Box-Muller over two counter steps). Panics unless random.
    double standard_normal();

    // The picker inside, or null when it is of another kind.
    nondet::RandomPicker* as_random() noexcept { return std::get_if<nondet::RandomPicker>(&form_); }
    const nondet::RandomPicker* as_random() const noexcept { return std::get_if<nondet::RandomPicker>(&form_); }
    nondet::BacktrackingPicker* as_backtracking() noexcept { return std::get_if<nondet::BacktrackingPicker>(&form_); }
    const nondet::BacktrackingPicker* as_backtracking() const noexcept {
        return std::get_if<nondet::BacktrackingPicker>(&form_);
    }
    nondet::ReplayingPicker* as_replaying() noexcept { return std::get_if<nondet::ReplayingPicker>(&form_); }
    const nondet::ReplayingPicker* as_replaying() const noexcept {
        return std::get_if<nondet::ReplayingPicker>(&form_);
    }

private:
    using Form = std::variant<nondet::RandomPicker, nondet::BacktrackingPicker, nondet::ReplayingPicker>;
    Form form_;
};

} // namespace tavix::engine::evaluator

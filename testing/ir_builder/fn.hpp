#pragma once
// Fn<Sig>: a std::function<Sig> for the bodies that tests hand to builders. It converts from any
// callable as std::function does, but stores a callable that converts to the plain function
// pointer R(*)(A...) (a lambda without captures, a function) as that pointer. The tests pass
// hundreds of distinct captureless lambdas; as pointers they all share the one invoker and
// manager of std::function<Sig> for a function pointer instead of each making its own, which
// keeps the test programs' code (and their compile time) down.
//
// Everything else is std::function's: copying, calling, testing for empty, `{}` and nullptr
// giving an empty one, a capturing lambda stored as std::function stores it.
#include <concepts>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace tavix::testing {

template <class Sig> class Fn;

template <class R, class... A> class Fn<R(A...)> : public std::function<R(A...)> {
    using Base = std::function<R(A...)>;
    using Pointer = R (*)(A...);

public:
    Fn() noexcept = default;
    Fn(std::nullptr_t) noexcept {}
    Fn(const Base& f) : Base(f) {}
    Fn(Base&& f) noexcept : Base(std::move(f)) {}

    // The callables std::function<Sig> takes (invocable with A..., the result converting to R):
    // as the function pointer where they convert to it, else as themselves.
    template <class F>
    requires(std::is_convertible_v<F, Pointer> && !std::same_as<std::remove_cvref_t<F>, std::nullptr_t>) Fn(F&& f)
        : Base(static_cast<Pointer>(f)) {}
    template <class F>
    requires(!std::is_convertible_v<F, Pointer> && !std::same_as<std::remove_cvref_t<F>, Fn> &&
             !std::same_as<std::remove_cvref_t<F>, Base> && std::is_invocable_r_v<R, std::decay_t<F>&, A...>) Fn(F&& f)
        : Base(std::forward<F>(f)) {}
};

} // namespace tavix::testing

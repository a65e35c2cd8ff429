#pragma once
// Fn<Sig>: a std::function<Sig> for the bodies that tests hand to builders. It converts from any
// callable as std::function does, but stores a callable that converts to the plain function
// pointer R(*)(A...) (a lambda without captures, a function) as that pointer. The tests pass
// hundreds of distinct captureless lambdas; as pointers they all share the one invoker and
// manager of std::function<Sig> for a function pointer instead of each making its own, which
// keeps the test programs' code (and their compile time) down.
//
// A callable with captures that can be called as const (a lambda not declared `mutable`) is held
// once, behind a shared pointer, and called through a plain function: std::function's handler
// is then compiled once for that holder, and each such lambda adds only its call and its
// deletion (std::function compiled about ten functions a lambda: its invoker, manager, clone and
// the rest). Copies of an Fn share the one callable, which nothing can change. Any other callable
// (a `mutable` lambda, one that cannot be copied) is stored as std::function stores it. The
// converting constructors are inlined where they are called, even unoptimised, so that no lambda
// compiles a constructor of its own either.
//
// Everything else is std::function's: copying, calling, testing for empty, `{}` and nullptr
// giving an empty one.
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tavix::testing {

template <class Sig> class Fn;

template <class R, class... A> class Fn<R(A...)> : public std::function<R(A...)> {
    using Base = std::function<R(A...)>;
    using Pointer = R (*)(A...);

    // A callable of some type held behind a pointer, and the function that calls it as that type.
    struct Held {
        std::shared_ptr<const void> callable;
        R (*call)(const void*, A...);
        R operator()(A... a) const { return call(callable.get(), std::forward<A>(a)...); }
    };
    template <class F> static R call_held(const void* f, A... a) {
        if constexpr (std::is_void_v<R>)
            (*static_cast<const F*>(f))(std::forward<A>(a)...);
        else
            return (*static_cast<const F*>(f))(std::forward<A>(a)...);
    }
    template <class F> static void delete_held(const void* f) noexcept { delete static_cast<const F*>(f); }

    // How a callable that does not convert to the pointer is stored.
    enum class Way : unsigned char { None, Held, AsItself };
    template <class F> static constexpr Way way() {
        using D = std::decay_t<F>;
        if constexpr (std::is_convertible_v<F, Pointer> || std::same_as<D, Fn> || std::same_as<D, Base> ||
                      !std::is_invocable_r_v<R, D&, A...>)
            return Way::None;
        else if constexpr (std::is_invocable_r_v<R, const D&, A...> && std::is_copy_constructible_v<D>)
            return Way::Held;
        else
            return Way::AsItself;
    }

public:
    Fn() noexcept = default;
    Fn(std::nullptr_t) noexcept {}
    Fn(const Base& f) : Base(f) {}
    Fn(Base&& f) noexcept : Base(std::move(f)) {}

    // The callables std::function<Sig> takes (invocable with A..., the result converting to R):
    // as the function pointer where they convert to it, else held as above, else as themselves.
    template <class F>
    requires(std::is_convertible_v<F, Pointer> && !std::same_as<std::remove_cvref_t<F>, std::nullptr_t>)
        [[gnu::always_inline]] Fn(F&& f)
        : Base(static_cast<Pointer>(f)) {}
    template <class F>
    requires(way<F>() == Way::Held) [[gnu::always_inline]] Fn(F&& f)
        : Base(Held{std::shared_ptr<const void>(static_cast<const void*>(new std::decay_t<F>(std::forward<F>(f))),
                                                &delete_held<std::decay_t<F>>),
                    &call_held<std::decay_t<F>>}) {}
    template <class F>
    requires(way<F>() == Way::AsItself) [[gnu::always_inline]] Fn(F&& f) : Base(std::forward<F>(f)) {}
};

} // namespace tavix::testing

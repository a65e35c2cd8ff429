/*
 * Calls eager operators by name and compares each outcome with a table row. A Case holds an
 * operator name, arguments and an Expect; check() finds the function with compile_eager_op, turns
 * a thrown Panic into text and picks its assertions by the expected form. The lambda builders wrap
 * C++ callables in closures that read their arguments from parameter registers, so operators that
 * take lambdas can be tested without any IR. Calls made within one test share the fixture's env.
 */
#pragma once
// Calling eager operators by name in tests, lambdas made from C++ callables, and a table
// format for expected outcomes (a value of a given kind, an error with code and message, or a
// panic text).
#include "engine/evaluator/builtins/builtins.hpp"
#include "engine/evaluator/env.hpp"
#include "engine/runtime/tests/test_values.hpp"
#include "engine/runtime/values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavix::engine::evaluator::test {

using runtime::Kind;
using runtime::Name;
using runtime::ParamRegisterRef;
using runtime::Value;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The value builders the value layer's own tests use.
using runtime::test::B;
using runtime::test::I;
using runtime::test::lst;
using runtime::test::map;
using runtime::test::rec;
using runtime::test::S;
using runtime::test::set;
using runtime::test::tup;

inline Value Int() {
    return Value::infinite_int();
}
inline Value Nat() {
    return Value::infinite_nat();
}

// A lambda over C++: the body reads the parameter registers and counts its calls.
struct LambdaCalls {
    // Raised on entry, before the registers are looked at, so a call that ends in an error counts
    // too.
    int count = 0;
};

using Body1 = std::function<EvalResult(const Value&)>;
using Body2 = std::function<EvalResult(const Value&, const Value&)>;

// The register captured by the closure is the same one given to Value::lambda, so the body reads
// whatever the caller put in its slot. A null `calls` means no counting.
inline Value lambda1(Body1 body, std::shared_ptr<LambdaCalls> calls = nullptr) {
    auto x = runtime::make_param_register();
    auto fn = runtime::compiled_closure([x, body, calls](Env&) -> EvalResult {
        if (calls) ++calls->count;
        // A slot holds a result, not a bare value: an error in it becomes the result of the call
        // and the body does not run.
        if (!x->slot) return std::unexpected(x->slot.error());
        return body(*x->slot);
    });
    return Value::lambda(std::move(fn), {x});
}

// The order {x, y} fixes which argument the body sees first. The fold tests rely on it: foldl
// passes the accumulator first, foldr the element.
inline Value lambda2(Body2 body, std::shared_ptr<LambdaCalls> calls = nullptr) {
    auto x = runtime::make_param_register();
    auto y = runtime::make_param_register();
    auto fn = runtime::compiled_closure([x, y, body, calls](Env&) -> EvalResult {
        if (calls) ++calls->count;
        if (!x->slot) return std::unexpected(x->slot.error());
        if (!y->slot) return std::unexpected(y->slot.error());
        return body(*x->slot, *y->slot);
    });
    return Value::lambda(std::move(fn), {x, y});
}

inline std::unexpected<runtime::TavixError> tvx(std::string_view code, std::string_view message) {
    return std::unexpected(runtime::TavixError::make(code, message));
}

// What an application should give.
struct Expect {
    // Selects which of the next two members counts: `value` is set only for Value, `text` is
    // filled only for Error and Panic.
    enum class Form { Value, Error, Panic } form;
    std::optional<Value> value;
    std::string text; // "CODE: message" or the panic text
};

inline Expect gives(Value v) {
    return Expect{Expect::Form::Value, std::move(v), {}};
}
inline Expect fails(std::string_view code, std::string_view message) {
    return Expect{Expect::Form::Error, std::nullopt, std::string(code) + ": " + std::string(message)};
}
inline Expect panics(std::string_view text) {
    return Expect{Expect::Form::Panic, std::nullopt, std::string(text)};
}

struct Case {
    std::string op;
    std::vector<Value> args;
    Expect want;
};

class EagerTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so a changed verbosity or a recorded diagnostic
    // lasts until the end of that test and no longer.
    Env env = Env::new_with_picker(Picker::random(1), 0);

    [[nodiscard]] EvalResult call(std::string_view op, std::vector<Value> args) {
        return compile_eager_op(op)(env, std::move(args));
    }

    // Runs one case; a value must match by kind and by value equality.
    void check(const Case& c) {
        SCOPED_TRACE(c.op);
        // Two layers: the optional stays empty if the call panicked, and the EvalResult inside
        // tells a value from an error.
        std::optional<EvalResult> r;
        std::string panic_text = "no panic";
        try {
            r = call(c.op, c.args);
        } catch (const runtime::Panic& p) {
            panic_text = p.text();
        }
        switch (c.want.form) {
        case Expect::Form::Value:
            // A failed ASSERT leaves only check(), so check_all still runs the remaining rows. It
            // also guards the dereferences below.
            ASSERT_TRUE(r.has_value()) << "panicked: " << panic_text;
            ASSERT_TRUE(r->has_value()) << (*r).error().text();
            EXPECT_EQ((**r).kind(), c.want.value->kind()) << runtime::debug_text(**r);
            EXPECT_TRUE(**r == *c.want.value)
                << runtime::debug_text(**r) << " != " << runtime::debug_text(*c.want.value);
            break;
        case Expect::Form::Error:
            ASSERT_TRUE(r.has_value()) << "panicked: " << panic_text;
            ASSERT_FALSE(r->has_value()) << "gave " << runtime::debug_text(**r);
            EXPECT_EQ((*r).error().code() + ": " + (*r).error().message(), c.want.text);
            // An operator called directly must return its error with an empty trace.
            EXPECT_TRUE((*r).error().trace().empty());
            break;
        case Expect::Form::Panic:
            // If the call returned normally, the text is still "no panic" and the comparison
            // fails, so `r` need not be examined.
            EXPECT_EQ(panic_text, c.want.text);
            break;
        }
    }

    void check_all(const std::vector<Case>& cases) {
        for (const Case& c : cases) check(c);
    }
};

} // namespace tavix::engine::evaluator::test

#include "engine/checker/error.hpp"

#include "common/parallelism.hpp"
#include "engine/ir/run_errors.hpp"

#include "engine/runtime/panic_text.hpp"
#include "engine/runtime/value.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tavix::engine::checker {

std::string StoreError::text() const {
    switch (kind) {
    case Kind::Io:
        return "IO error: " + detail;
    case Kind::EntryTooLarge:
        return "Entry is too large (> u32::MAX)";
    case Kind::Serialization:
        return "Serialization error: " + detail;
    }
    return detail;
}

std::string ReportError::text() const {
    switch (kind) {
    case Kind::Io:
        return "IO error: " + detail;
    case Kind::Serialization:
        return "Serialization error: " + detail;
    case Kind::Deserialization:
        return "Deserialization error: " + detail;
    }
    return detail;
}

std::string Error::text() const {
    struct Visitor {
        std::string operator()(const TavixError& e) const { return e.text(); }
        std::string operator()(const StoreError& e) const {
            return "A fatal storage error occurred: " + e.text() + ". Consider opening a bug report.";
        }
        std::string operator()(const FingerprintSetFull&) const {
            return "The model-checker's fingerprint set is full. Consider increasing the amount of memory "
                   "available for the model-checker";
        }
        std::string operator()(const ReportError& e) const {
            return "A fatal reporting error occurred: " + e.text() + ". Consider opening a bug report.";
        }
        std::string operator()(const SetupError& e) const { return e.text; }
    };
    return std::visit(Visitor{}, form);
}

namespace {

// Unicode White_Space within ASCII and Latin-1, plus the common multi-byte spaces.
std::string_view trim_white_space(std::string_view s) {
    auto strip_front = [](std::string_view& t) {
        static constexpr std::string_view kMulti[] = {
            "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
            "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
        if (t.empty()) return false;
        const unsigned char c = static_cast<unsigned char>(t.front());
        if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
            t.remove_prefix(1);
            return true;
        }
        for (std::string_view m : kMulti)
            if (t.starts_with(m)) {
                t.remove_prefix(m.size());
                return true;
            }
        return false;
    };
    auto strip_back = [](std::string_view& t) {
        static constexpr std::string_view kMulti[] = {
            "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
            "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
        if (t.empty()) return false;
        const unsigned char c = static_cast<unsigned char>(t.back());
        if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
            t.remove_suffix(1);
            return true;
        }
        for (std::string_view m : kMulti)
            if (t.ends_with(m)) {
                t.remove_suffix(m.size());
                return true;
            }
        return false;
    };
    while (strip_front(s)) {
    }
    while (strip_back(s)) {
    }
    return s;
}

} // namespace

std::size_t max_workers() {
    if (const char* raw = std::getenv("TAVIX_MAX_WORKERS"); raw != nullptr) {
        std::string_view text = trim_white_space(raw);
        if (text.starts_with('+')) text.remove_prefix(1);
        bool digits = !text.empty();
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        std::size_t value = 0;
        if (digits) {
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc() && end == text.data() + text.size() && value != 0) return value;
        }
    }
    return available_parallelism();
}

TavixError cast_panic_to_tavix_error(std::exception_ptr payload) {
    const std::optional<std::string> text = runtime::panic_payload_text(std::move(payload));
    return ir::errors::boolean_expression_panic(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

std::expected<bool, TavixError> safe_eval_bool(evaluator::Env& env, const runtime::CompiledExpr& expr) {
    try {
        runtime::EvalResult r = (*expr)(env);
        if (!r) return std::unexpected(std::move(r).error());
        if (!r->is(runtime::Kind::Bool)) return std::unexpected(ir::errors::expected_boolean());
        return r->bool_value();
    } catch (...) {
        return std::unexpected(cast_panic_to_tavix_error(std::current_exception()));
    }
}

} // namespace tavix::engine::checker

#pragma once
// The engine's error record: a code ("TVX501", ...), a message and the IR ids it concerns.
// An error moves as one handle; a copy is deep.
#include "engine/ir/ir_id.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::engine::ir {

struct TavixErrorData {
    std::string code;
    std::string message;
    std::vector<IrId> trace;
};

class TavixError {
public:
    // A new record with an empty trace. (`new` in the error vocabulary; a keyword here.)
    [[nodiscard]] static TavixError make(std::string_view code, std::string_view message);

    TavixError(const TavixError& other) : data_(std::make_unique<TavixErrorData>(*other.data_)) {}
    TavixError(TavixError&&) noexcept = default;
    TavixError& operator=(const TavixError& other) {
        data_ = std::make_unique<TavixErrorData>(*other.data_);
        return *this;
    }
    TavixError& operator=(TavixError&&) noexcept = default;
    // Out of line, so that a result holding a value or an error is small to destroy where the
    // error is the rare case.
    ~TavixError();

    // Replaces the whole trace by the one id.
    [[nodiscard]] TavixError with_reference(IrId id) &&;
    TavixError& with_reference(IrId id) &;
    // Appends one id to the trace (a call site the error passed through on its way out).
    TavixError& push_reference(IrId id) &;

    const std::string& code() const noexcept { return data_->code; }
    const std::string& message() const noexcept { return data_->message; }
    const std::vector<IrId>& trace() const noexcept { return data_->trace; }

    // "[TVX503] Division by zero"
    std::string text() const;
    // TavixError { code: "TVX503", message: "Division by zero", trace: [] }
    std::string debug() const;
    // {"code":"TVX503","message":"Division by zero","#trace":[]}: compact, members in this
    // order, "#trace" always present. The only JSON form: errors are never read back.
    std::string json() const;
    void append_json(std::string& out) const;

    friend bool operator==(const TavixError& a, const TavixError& b) {
        return a.code() == b.code() && a.message() == b.message() && a.trace() == b.trace();
    }

private:
    explicit TavixError(std::unique_ptr<TavixErrorData> data) : data_(std::move(data)) {}
    std::unique_ptr<TavixErrorData> data_;
};

} // namespace tavix::engine::ir

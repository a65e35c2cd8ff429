#pragma once
// JSON numbers keep their class: unsigned 64-bit, signed 64-bit (negative only) or double.
#include <cstdint>
#include <string>

namespace tavix::json {

struct Number {
    enum class Kind { U64, I64, F64 } kind = Kind::U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    static Number of_u64(std::uint64_t v) { return {Kind::U64, v, 0, 0}; }
    static Number of_i64(std::int64_t v) {
        return v >= 0 ? of_u64(static_cast<std::uint64_t>(v)) : Number{Kind::I64, 0, v, 0};
    }
    static Number of_f64(double v) { return {Kind::F64, 0, 0, v}; }
};

// Shortest text that reads back as the same double, in the writer's form: "6.0", "0.1",
// "1e20", "1.5e-7", "-0.0" (fixed notation while the decimal point falls within 16 digits
// of the first digit and no more than 4 zeros follow the point, scientific otherwise).
// Only for finite values.
std::string format_f64(double v);

} // namespace tavix::json

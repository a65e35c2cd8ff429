#include "engine/runtime/bounds.hpp"

#include "common/check.hpp"

#include <fmt/format.h>
#include <gmp.h>

namespace tavix::engine::runtime {

BigUnsigned::BigUnsigned(std::vector<std::uint64_t> words) : words_(std::move(words)) {
    while (!words_.empty() && words_.back() == 0) words_.pop_back();
}

BigUnsigned BigUnsigned::pow2(std::uint64_t exponent) {
    std::vector<std::uint64_t> w(exponent / 64 + 1, 0);
    w.back() = std::uint64_t{1} << (exponent % 64);
    return BigUnsigned(std::move(w));
}

std::string BigUnsigned::decimal() const {
    if (words_.empty()) return "0";
    mpz_t z;
    mpz_init(z);
    mpz_import(z, words_.size(), -1, sizeof(std::uint64_t), 0, 0, words_.data());
    std::string out(mpz_sizeinbase(z, 10) + 1, '\0');
    mpz_get_str(out.data(), 10, z);
    mpz_clear(z);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

Bounds Bounds::normal(std::uint64_t count) {
    Bounds b;
    b.shape_ = Shape::Normal;
    b.normal_ = count;
    return b;
}

Bounds Bounds::large(BigUnsigned count) {
    if (count.fits_u64()) return normal(count.low_u64());
    Bounds b;
    b.shape_ = Shape::Large;
    b.large_ = std::move(count);
    return b;
}

Bounds Bounds::composite(std::vector<Bounds> components) {
    Bounds b;
    b.shape_ = Shape::Composite;
    b.components_ = std::move(components);
    return b;
}

std::string Bounds::text() const {
    switch (shape_) {
    case Shape::Normal:
        return std::to_string(normal_);
    case Shape::Large:
        return large_.decimal();
    case Shape::Composite: {
        std::vector<std::string> parts;
        for (const Bounds& c : components_) parts.push_back(c.text());
        return fmt::format("[{}]", fmt::join(parts, ", "));
    }
    }
    return {};
}

Indexes Indexes::normal(std::uint64_t index) {
    Indexes i;
    i.shape_ = Shape::Normal;
    i.normal_ = index;
    return i;
}

Indexes Indexes::large(BigUnsigned index) {
    Indexes i;
    i.shape_ = Shape::Large;
    i.large_ = std::move(index);
    return i;
}

Indexes Indexes::composite(std::vector<Indexes> components) {
    Indexes i;
    i.shape_ = Shape::Composite;
    i.components_ = std::move(components);
    return i;
}

std::string Indexes::text() const {
    switch (shape_) {
    case Shape::Normal:
        return std::to_string(normal_);
    case Shape::Large:
        return large_.decimal();
    case Shape::Composite: {
        std::vector<std::string> parts;
        for (const Indexes& c : components_) parts.push_back(c.text());
        return fmt::format("[{}]", fmt::join(parts, ", "));
    }
    }
    return {};
}

} // namespace tavix::engine::runtime

#include "engine/checker/store/archive.hpp"

#include "engine/nondet/bounds.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tavix::engine::checker::store {

namespace {

constexpr std::uint8_t kSmall = 0;
constexpr std::uint8_t kBig = 1;
constexpr std::uint8_t kComposite = 2;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_indexes(std::vector<std::uint8_t>& out, const Indexes& ix) {
    switch (ix.shape()) {
    case Indexes::Shape::Normal:
        out.push_back(kSmall);
        put_u64(out, ix.normal_index());
        put_u64(out, ix.normal_bound());
        return;
    case Indexes::Shape::Large:
        out.push_back(kBig);
        put_bytes(out, ix.large_index().le_bytes());
        put_bytes(out, ix.large_bound().le_bytes());
        return;
    case Indexes::Shape::Composite:
        out.push_back(kComposite);
        put_u32(out, static_cast<std::uint32_t>(ix.components().size()));
        for (const Indexes& c : ix.components()) put_indexes(out, c);
        return;
    }
}

// A bounds-checked reader over one span.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return pos_ == bytes_.size(); }
    std::optional<std::uint8_t> u8() {
        if (bytes_.size() - pos_ < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<std::uint32_t> u32() {
        if (bytes_.size() - pos_ < 4) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += 4;
        return v;
    }
    std::optional<std::uint64_t> u64() {
        if (bytes_.size() - pos_ < 8) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += 8;
        return v;
    }
    std::optional<std::span<const std::uint8_t>> bytes() {
        auto n = u32();
        if (!n || bytes_.size() - pos_ < *n) return std::nullopt;
        auto out = bytes_.subspan(pos_, *n);
        pos_ += *n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

const std::string kDamaged = "archived evidence record is damaged";

std::optional<Indexes> get_indexes(Cursor& c, std::size_t depth) {
    if (depth > kMaxChoiceDepth) return std::nullopt;
    auto tag = c.u8();
    if (!tag) return std::nullopt;
    switch (*tag) {
    case kSmall: {
        auto p = c.u64();
        auto b = c.u64();
        if (!p || !b) return std::nullopt;
        return Indexes::normal(*p, *b);
    }
    case kBig: {
        auto p = c.bytes();
        auto b = c.bytes();
        if (!p || !b) return std::nullopt;
        return nondet::scalar_index(runtime::BigUnsigned::from_le_bytes(*p), runtime::BigUnsigned::from_le_bytes(*b));
    }
    case kComposite: {
        auto n = c.u32();
        if (!n) return std::nullopt;
        std::vector<Indexes> parts;
        for (std::uint32_t i = 0; i < *n; ++i) {
            auto child = get_indexes(c, depth + 1);
            if (!child) return std::nullopt;
            parts.push_back(std::move(*child));
        }
        return Indexes::composite(std::move(parts));
    }
    default:
        return std::nullopt;
    }
}

int compare_le_numbers(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    while (!a.empty() && a.back() == 0) a = a.first(a.size() - 1);
    while (!b.empty() && b.back() == 0) b = b.first(b.size() - 1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

int cmp3(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares one encoded Indexes of each stream; nullopt on damage.
std::optional<int> compare_encoded(Cursor& a, Cursor& b, std::size_t depth) {
    if (depth > kMaxChoiceDepth) return std::nullopt;
    auto ta = a.u8();
    auto tb = b.u8();
    if (!ta || !tb || *ta > kComposite || *tb > kComposite) return std::nullopt;
    if (*ta != *tb) {
        // Skipping the rest is not needed: the first difference decides.
        return *ta < *tb ? -1 : 1;
    }
    switch (*ta) {
    case kSmall: {
        auto pa = a.u64(), ba = a.u64(), pb = b.u64(), bb = b.u64();
        if (!pa || !ba || !pb || !bb) return std::nullopt;
        if (int c = cmp3(*pa, *pb); c != 0) return c;
        return cmp3(*ba, *bb);
    }
    case kBig: {
        auto pa = a.bytes(), ba = a.bytes(), pb = b.bytes(), bb = b.bytes();
        if (!pa || !ba || !pb || !bb) return std::nullopt;
        if (int c = compare_le_numbers(*pa, *pb); c != 0) return c;
        return compare_le_numbers(*ba, *bb);
    }
    default: {
        auto na = a.u32(), nb = b.u32();
        if (!na || !nb) return std::nullopt;
        const std::uint32_t common = std::min(*na, *nb);
        for (std::uint32_t i = 0; i < common; ++i) {
            auto c = compare_encoded(a, b, depth + 1);
            if (!c) return std::nullopt;
            if (*c != 0) return c;
        }
        return cmp3(*na, *nb);
    }
    }
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int compare_indexes(const Indexes& a, const Indexes& b) {
    std::vector<std::uint8_t> ea, eb;
    put_indexes(ea, a);
    put_indexes(eb, b);
    Cursor ca(ea), cb(eb);
    return compare_encoded(ca, cb, 0).value_or(0);
}

void archive_evidence(const Evidence& evidence, std::vector<std::uint8_t>& out) {
    out.clear();
    std::uint32_t tag = 0, invariant = 0;
    std::uint32_t code_off = 0, code_len = 0, msg_off = 0, msg_len = 0;
    if (const auto* v = std::get_if<Violation>(&evidence.kind)) {
        invariant = v->invariant;
    } else {
        const auto& e = std::get<ErrorKind>(evidence.kind);
        tag = 1;
        code_off = 0;
        code_len = static_cast<std::uint32_t>(e.code.size());
        out.insert(out.end(), e.code.begin(), e.code.end());
        msg_off = static_cast<std::uint32_t>(out.size());
        msg_len = static_cast<std::uint32_t>(e.message.size());
        out.insert(out.end(), e.message.begin(), e.message.end());
    }
    const auto choices_off = static_cast<std::uint32_t>(out.size());
    for (const Indexes& ix : evidence.choices) put_indexes(out, ix);
    const auto choices_len = static_cast<std::uint32_t>(out.size() - choices_off);
    put_u32(out, tag);
    put_u32(out, invariant);
    put_u32(out, evidence.trace_len);
    put_u32(out, static_cast<std::uint32_t>(evidence.choices.size()));
    put_u32(out, code_off);
    put_u32(out, code_len);
    put_u32(out, msg_off);
    put_u32(out, msg_len);
    put_u32(out, choices_off);
    put_u32(out, choices_len);
}

std::expected<ArchivedEvidence, std::string> read_root(std::span<const std::uint8_t> payload) {
    if (payload.size() < kRootBytes) return std::unexpected(kDamaged + ": shorter than its root");
    const std::size_t body = payload.size() - kRootBytes;
    Cursor c(payload.subspan(body));
    const std::uint32_t tag = *c.u32();
    ArchivedEvidence out;
    out.invariant = *c.u32();
    out.trace_len = *c.u32();
    out.choice_count = *c.u32();
    const std::uint32_t code_off = *c.u32(), code_len = *c.u32(), msg_off = *c.u32(), msg_len = *c.u32();
    const std::uint32_t choices_off = *c.u32(), choices_len = *c.u32();
    auto inside = [body](std::uint64_t off, std::uint64_t len) { return off <= body && len <= body - off; };
    if (tag > 1) return std::unexpected(kDamaged + ": unknown kind");
    out.is_error = tag == 1;
    if (!inside(choices_off, choices_len)) return std::unexpected(kDamaged + ": choices out of bounds");
    out.choices = payload.subspan(choices_off, choices_len);
    if (out.is_error) {
        if (!inside(code_off, code_len) || !inside(msg_off, msg_len))
            return std::unexpected(kDamaged + ": text out of bounds");
        out.code = std::string_view(reinterpret_cast<const char*>(payload.data()) + code_off, code_len);
        out.message = std::string_view(reinterpret_cast<const char*>(payload.data()) + msg_off, msg_len);
    }
    return out;
}

std::expected<std::vector<Indexes>, std::string> read_choices(const ArchivedEvidence& root) {
    Cursor c(root.choices);
    std::vector<Indexes> out;
    for (std::uint32_t i = 0; i < root.choice_count; ++i) {
        auto ix = get_indexes(c, 0);
        if (!ix) return std::unexpected(kDamaged + ": bad choice " + std::to_string(i));
        out.push_back(std::move(*ix));
    }
    if (!c.at_end()) return std::unexpected(kDamaged + ": trailing bytes after the choices");
    return out;
}

int ArchivedEvidence::compare_kind(const ArchivedEvidence& other) const {
    if (is_error != other.is_error) return is_error ? 1 : -1;
    if (!is_error) return cmp3(invariant, other.invariant);
    if (int c = compare_bytes(code, other.code); c != 0) return c;
    return compare_bytes(message, other.message);
}

int ArchivedEvidence::compare(const ArchivedEvidence& other) const {
    if (int c = compare_kind(other); c != 0) return c;
    if (int c = cmp3(trace_len, other.trace_len); c != 0) return c;
    Cursor a(choices), b(other.choices);
    const std::uint32_t common = std::min(choice_count, other.choice_count);
    for (std::uint32_t i = 0; i < common; ++i) {
        auto r = compare_encoded(a, b, 0);
        if (!r) return 1;
        if (*r != 0) return *r;
    }
    return cmp3(choice_count, other.choice_count);
}

} // namespace tavix::engine::checker::store

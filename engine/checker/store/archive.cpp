/*
 * Writes a finding, a violation or an error with its choices, as one flat byte record, and reads,
 * checks and orders such records without decoding the choices. A record holds its texts, then the
 * encoded choices, then a root of fixed size at the end that gives the lengths. It stores just the
 * choices that differ from the path before it, plus a count of the shared ones, so records must be
 * passed to ChoicePath::follow in the order they were written. Reading goes from read_root, which
 * checks the lengths, to follow, which checks the choices and rebuilds the full path, and then to
 * compare or decode.
 */
#include "engine/checker/store/archive.hpp"

#include "engine/nondet/bounds.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace tavix::engine::checker::store {

namespace {

// These tags are written into records and are also the sort order of the shapes: compare_encoded
// ranks entries of different shape by tag. Renumbering them would change both the format and the
// order. kComposite must stay the highest, as it is the limit for a valid tag.
constexpr std::uint8_t kSmall = 0;
constexpr std::uint8_t kBig = 1;
constexpr std::uint8_t kComposite = 2;

// Little-endian stores into a buffer sized beforehand: a record is written in a few bulk
// copies, not byte by byte.
std::uint8_t* put_u32(std::uint8_t* p, std::uint32_t v) noexcept {
    // Records have no alignment, so the word is copied with memcpy and not stored through a cast
    // pointer. Both branches give the same bytes: 0x0102 becomes 02 01 00 00.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return p + 4;
}
std::uint8_t* put_u64(std::uint8_t* p, std::uint64_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return p + 8;
}
std::uint8_t* put_raw(std::uint8_t* p, const void* bytes, std::size_t n) noexcept {
    // The data pointer of an empty vector or view may be null, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (n != 0) std::memcpy(p, bytes, n);
    return p + n;
}
std::uint8_t* put_bytes(std::uint8_t* p, const std::vector<std::uint8_t>& bytes) noexcept {
    p = put_u32(p, static_cast<std::uint32_t>(bytes.size()));
    return put_raw(p, bytes.data(), bytes.size());
}

// The tag, the index and the bound: 17 bytes for a small entry.
constexpr std::size_t kSmallBytes = 1 + 8 + 8;

// Must agree byte for byte with put_indexes, which writes without any bounds check into a buffer
// sized from this. A composite of two small entries takes 1 + 4 + 17 + 17 = 39 bytes.
std::size_t encoded_size(const Indexes& ix) {
    switch (ix.shape()) {
    case Indexes::Shape::Normal:
        return kSmallBytes;
    case Indexes::Shape::Large:
        return 1 + 4 + ix.large_index().le_bytes().size() + 4 + ix.large_bound().le_bytes().size();
    case Indexes::Shape::Composite: {
        std::size_t n = 1 + 4;
        for (const Indexes& c : ix.components()) n += encoded_size(c);
        return n;
    }
    }
    return 0;
}

// Returns the position just past the entry. A composite records how many parts it has but not
// their total size, so a reader has to walk the parts to get past it.
std::uint8_t* put_indexes(std::uint8_t* p, const Indexes& ix) {
    switch (ix.shape()) {
    case Indexes::Shape::Normal:
        *p++ = kSmall;
        p = put_u64(p, ix.normal_index());
        return put_u64(p, ix.normal_bound());
    case Indexes::Shape::Large:
        *p++ = kBig;
        p = put_bytes(p, ix.large_index().le_bytes());
        return put_bytes(p, ix.large_bound().le_bytes());
    case Indexes::Shape::Composite:
        *p++ = kComposite;
        p = put_u32(p, static_cast<std::uint32_t>(ix.components().size()));
        for (const Indexes& c : ix.components()) p = put_indexes(p, c);
        return p;
    }
    return p;
}

void encode(const Indexes& ix, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + encoded_size(ix));
    put_indexes(out.data() + at, ix);
}

// A little-endian load of a word known to lie within its span.
template <class T> T load_le(const std::uint8_t* p) noexcept {
    T v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (std::size_t i = 0; i < sizeof v; ++i) v |= static_cast<T>(T{p[i]} << (8 * i));
    }
    return v;
}

// A bounds-checked reader over one span.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return pos_ == bytes_.size(); }
    std::size_t pos() const { return pos_; }
    std::optional<std::uint8_t> u8() {
        if (bytes_.size() - pos_ < 1) return std::nullopt;
        return bytes_[pos_++];
    }
    std::optional<std::uint32_t> u32() {
        if (bytes_.size() - pos_ < 4) return std::nullopt;
        const auto v = load_le<std::uint32_t>(bytes_.data() + pos_);
        pos_ += 4;
        return v;
    }
    std::optional<std::uint64_t> u64() {
        if (bytes_.size() - pos_ < 8) return std::nullopt;
        const auto v = load_le<std::uint64_t>(bytes_.data() + pos_);
        pos_ += 8;
        return v;
    }
    // Steps over `n` bytes where that many are left.
    bool skip(std::size_t n) {
        if (bytes_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    // Reads a 32-bit length and then that many bytes, as a view into the underlying span. If the
    // bytes run short, the length has already been consumed, so a caller should give up on the
    // cursor after a failure.
    std::optional<std::span<const std::uint8_t>> bytes() {
        auto n = u32();
        if (!n || bytes_.size() - pos_ < *n) return std::nullopt;
        auto out = bytes_.subspan(pos_, *n);
        pos_ += *n;
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    // Stays at or below `bytes_.size()`, so `bytes_.size() - pos_` cannot wrap. The checks compare
    // that remainder with the wanted count, because adding a huge length from a damaged record to
    // the position could overflow.
    std::size_t pos_ = 0;
};

const std::string kDamaged = "archived evidence record is damaged";

std::optional<Indexes> get_indexes(Cursor& c, std::size_t depth) {
    // The nesting comes from the bytes being read, so without this limit a damaged record could
    // drive the recursion until the stack runs out.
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
        // Grows as parts are read and is not reserved from `n`: a damaged count could ask for
        // billions of entries, while the loop stops at the first part that is missing.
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

// Steps over one encoded Indexes, checking its structure as `get_indexes` would.
bool skip_indexes(Cursor& c, std::size_t depth) {
    if (depth > kMaxChoiceDepth) return false;
    auto tag = c.u8();
    if (!tag) return false;
    switch (*tag) {
    case kSmall:
        return c.skip(8 + 8);
    case kBig:
        // The two reads run left to right, index then bound, and the second is not tried when the
        // first fails.
        return c.bytes() && c.bytes();
    case kComposite: {
        auto n = c.u32();
        if (!n) return false;
        for (std::uint32_t i = 0; i < *n; ++i)
            if (!skip_indexes(c, depth + 1)) return false;
        return true;
    }
    default:
        return false;
    }
}

// The most significant byte is last, so trailing zeros add nothing and are dropped first. After
// that the longer number is the larger, and equal lengths are decided from the top byte down. So
// {5, 0} equals {5}, and {0, 1}, which is 256, is above {255}.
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
    // When the result is 0, both cursors stand just past their entries, which lets the composite
    // case go on to the next pair of parts. After any other result the positions mean nothing.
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
        // Each declarator is evaluated before the next, so both words of `a` and both of `b` are
        // read in stream order. The index decides first and the bound breaks a tie.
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
        // All common parts were equal, so the composite with fewer parts sorts first: (1, 2) comes
        // before (1, 2, 0).
        return cmp3(*na, *nb);
    }
    }
}

int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// Encodes both sides and compares the bytes, so that values in memory and archived choices are
// ordered by the same code.
int compare_indexes(const Indexes& a, const Indexes& b) {
    std::vector<std::uint8_t> ea, eb;
    encode(a, ea);
    encode(b, eb);
    Cursor ca(ea), cb(eb);
    return compare_encoded(ca, cb, 0).value_or(0);
}

namespace {

// The views borrow from the Kind they were taken from, which must outlive this. A violation leaves
// both texts empty and the tag 0; an error has tag 1 and leaves `invariant` 0.
struct Texts {
    std::uint32_t tag = 0, invariant = 0;
    std::string_view code, message;
};

Texts texts_of(const Kind& kind) {
    Texts t;
    if (const auto* v = std::get_if<Violation>(&kind)) {
        t.invariant = v->invariant;
    } else {
        const auto& e = std::get<ErrorKind>(kind);
        t.tag = 1;
        t.code = e.code;
        t.message = e.message;
    }
    return t;
}

std::size_t stream_size(std::span<const Indexes> own) {
    std::size_t stream = 0;
    for (const Indexes& ix : own) stream += ix.shape() == Indexes::Shape::Normal ? kSmallBytes : encoded_size(ix);
    return stream;
}

// `p` must have room for the texts, `stream` bytes of choices and the root. `own` holds just the
// choices after the shared ones, so the stored count is the sum: 3 shared and 2 own give 5.
void put_archived(const Texts& t, std::uint32_t trace_len, std::uint32_t shared, std::span<const Indexes> own,
                  std::size_t stream, std::uint8_t* p) {
    p = put_raw(p, t.code.data(), t.code.size());
    p = put_raw(p, t.message.data(), t.message.size());
    for (const Indexes& ix : own) p = put_indexes(p, ix);
    // The root is eight 32-bit words in the order read_root takes them. kRootBytes has to equal
    // their total size, and a change here needs the same change there.
    p = put_u32(p, t.tag);
    p = put_u32(p, t.invariant);
    p = put_u32(p, trace_len);
    p = put_u32(p, shared + static_cast<std::uint32_t>(own.size()));
    p = put_u32(p, shared);
    p = put_u32(p, static_cast<std::uint32_t>(t.code.size()));
    p = put_u32(p, static_cast<std::uint32_t>(t.message.size()));
    put_u32(p, static_cast<std::uint32_t>(stream));
}

} // namespace

void archive_evidence(const Kind& kind, std::uint32_t trace_len, std::uint32_t shared, std::span<const Indexes> own,
                      std::vector<std::uint8_t>& out) {
    const Texts t = texts_of(kind);
    const std::size_t stream = stream_size(own);
    // Replaces whatever `out` held; passing the same vector again lets its capacity be reused.
    out.resize(t.code.size() + t.message.size() + stream + kRootBytes);
    put_archived(t, trace_len, shared, own, stream, out.data());
}

std::size_t archived_size(const Kind& kind, std::span<const Indexes> own) {
    const Texts t = texts_of(kind);
    return t.code.size() + t.message.size() + stream_size(own) + kRootBytes;
}

// `size` must be what archived_size gives for the same kind and choices. The stream length is
// found from it by subtraction, which saves a second walk over the choices, and it goes into the
// root, so another value would make the record unreadable.
void archive_evidence_at(const Kind& kind, std::uint32_t trace_len, std::uint32_t shared, std::span<const Indexes> own,
                         std::size_t size, std::uint8_t* out) {
    const Texts t = texts_of(kind);
    put_archived(t, trace_len, shared, own, size - t.code.size() - t.message.size() - kRootBytes, out);
}

std::expected<ArchivedEvidence, std::string> read_root(std::span<const std::uint8_t> payload) {
    if (payload.size() < kRootBytes) return std::unexpected(kDamaged + ": shorter than its root");
    const std::size_t body = payload.size() - kRootBytes;
    Cursor c(payload.subspan(body));
    // These reads are dereferenced without a test because the size check above guarantees a whole
    // root.
    const std::uint32_t tag = *c.u32();
    ArchivedEvidence out;
    out.invariant = *c.u32();
    out.trace_len = *c.u32();
    out.choice_count = *c.u32();
    out.shared = *c.u32();
    // Held in 64 bits so that the sum of three 32-bit lengths cannot wrap round to match `body`.
    // The parts must fill the body exactly: for a body of 40 bytes, lengths 4, 2 and 34 pass,
    // while 4, 2 and 33 are refused.
    const std::uint64_t code_len = *c.u32(), msg_len = *c.u32(), stream_len = *c.u32();
    if (tag > 1) return std::unexpected(kDamaged + ": unknown kind");
    out.is_error = tag == 1;
    if (code_len + msg_len + stream_len != body) return std::unexpected(kDamaged + ": parts out of bounds");
    if (out.shared > out.choice_count) return std::unexpected(kDamaged + ": shares more choices than it has");
    if (!out.is_error && code_len + msg_len != 0) return std::unexpected(kDamaged + ": a violation with texts");
    // The texts and the choice stream are views into `payload`, which must stay alive as long as
    // the result is used. The stream's contents are not checked here; follow does that.
    out.code = std::string_view(reinterpret_cast<const char*>(payload.data()), code_len);
    out.message = std::string_view(reinterpret_cast<const char*>(payload.data()) + code_len, msg_len);
    out.own = payload.subspan(code_len + msg_len, stream_len);
    return out;
}

// Violations sort before errors. Two violations are ordered by invariant number, two errors by
// code and then by message.
int ArchivedEvidence::compare_kind(const ArchivedEvidence& other) const {
    if (is_error != other.is_error) return is_error ? 1 : -1;
    if (!is_error) return cmp3(invariant, other.invariant);
    if (int c = compare_bytes(code, other.code); c != 0) return c;
    return compare_bytes(message, other.message);
}

void ChoicePath::reserve(std::size_t stream_bytes) {
    // Past this a path grows as it needs: a file of millions of findings is far larger than its
    // deepest path, and address space reserved is not free.
    constexpr std::size_t kMostReserved = std::size_t{64} << 20;
    const std::size_t bytes = std::min(stream_bytes, kMostReserved);
    bytes_.reserve(bytes);
    // Nearly every entry is a small one.
    starts_.reserve(bytes / kSmallBytes);
}

// Keeps the first `record.shared` choices of the current path and replaces the rest with the
// record's own. A path of 3 small choices starts at 0, 17 and 34; a record that shares 1 and
// brings 3 keeps 17 bytes, and the starts become 0, 17, 34 and 51.
std::expected<void, std::string> ChoicePath::follow(const ArchivedEvidence& record) {
    if (record.shared > starts_.size())
        return std::unexpected(kDamaged + ": shares " + std::to_string(record.shared) + " choices with a record of " +
                               std::to_string(starts_.size()));
    // Checked before the path changes: a refused record leaves it as it was. The smallest
    // entry (an empty composite) is 5 bytes.
    const std::size_t own = record.choice_count - record.shared;
    // Tested before `starts_` is resized, so a damaged count cannot force a huge allocation. A
    // stream of 34 bytes allows at most 6 choices. The subtraction above relies on read_root
    // having refused a shared count larger than the total.
    if (own > record.own.size() / 5) return std::unexpected(kDamaged + ": more choices than its stream holds");
    // One walk checks the stream and finds where each choice starts, kept after the path's
    // starts until the record is taken; a small entry, nearly every one, is stepped over by
    // its size.
    const std::uint8_t* stream = record.own.data();
    const std::size_t stream_len = record.own.size();
    const std::size_t old = starts_.size();
    starts_.resize(old + own);
    // Taken after the resize, which may move the storage. The offsets written through it count
    // from the start of the record's stream, not of the path.
    std::size_t* found = starts_.data() + old;
    std::size_t at = 0;
    for (std::size_t i = 0; i < own; ++i) {
        found[i] = at;
        if (stream_len - at >= kSmallBytes && stream[at] == kSmall) {
            at += kSmallBytes;
            continue;
        }
        // The cursor covers just the rest of the stream, so its position afterwards is the length
        // of this entry.
        Cursor entry(record.own.subspan(at));
        if (!skip_indexes(entry, 0)) {
            starts_.resize(old);
            return std::unexpected(kDamaged + ": bad choice " + std::to_string(record.shared + i));
        }
        at += entry.pos();
    }
    if (at != stream_len) {
        starts_.resize(old);
        return std::unexpected(kDamaged + ": trailing bytes after the choices");
    }

    // When the whole path is shared, `starts_[record.shared]` is no longer a path offset: it is
    // the first new start, relative to the stream, or past the end if the record brings no
    // choices. The path's byte length is used instead.
    const std::size_t base = record.shared == old ? bytes_.size() : starts_[record.shared];
    bytes_.resize(base);
    bytes_.insert(bytes_.end(), record.own.begin(), record.own.end());
    // The shared ones end at or before the path's end, so the new starts move down (or stay).
    for (std::size_t i = 0; i < own; ++i) starts_[record.shared + i] = base + starts_[old + i];
    // Drops the leftover slots. The loop above runs upwards and writes at or below the slot it
    // reads, so no new start is overwritten before it has been moved.
    starts_.resize(record.shared + own);
    return {};
}

int ChoicePath::compare(const ChoicePath& other) const {
    // Equal entries are equal bytes, so the bytes find the first choice that may differ at
    // once; that choice is then compared by value (a big number may be encoded with trailing
    // zero bytes, so differing bytes can still be one value).
    std::span<const std::uint8_t> a(bytes_), b(other.bytes_);
    std::size_t i = 0;
    for (;;) {
        // One path has run out with all choices so far equal, so the shorter path sorts first.
        if (i == size() || i == other.size()) return cmp3(size(), other.size());
        // The two offsets can differ, because an earlier pair of choices may have been equal in
        // value but encoded in different lengths.
        const std::size_t ao = starts_[i], bo = other.starts_[i];
        const auto [pa, pb] = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(ao), a.end(),
                                            b.begin() + static_cast<std::ptrdiff_t>(bo), b.end());
        const std::size_t same = static_cast<std::size_t>(pa - a.begin()) - ao;
        // The same bytes parse into the same entries: either path's end ends the comparison.
        if (ao + same == a.size() || bo + same == b.size()) return cmp3(size(), other.size());
        // Finds the choice that contains the first differing byte: the last one that starts at or
        // before it. With starts 0, 17 and 34 and a difference at byte 20, upper_bound stops at
        // index 2, so j is 1. It cannot fall below i, since choice i itself starts at `ao`.
        const std::size_t j = static_cast<std::size_t>(
            std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(i), starts_.end(), ao + same) -
            starts_.begin() - 1);
        // All bytes from choice i up to choice j are the same in both paths, so choice j lies
        // equally far from `bo` in the other path as from `ao` in this one.
        Cursor ca(a.subspan(starts_[j])), cb(b.subspan(bo + (starts_[j] - ao)));
        const int c = compare_encoded(ca, cb, 0).value_or(0);
        if (c != 0) return c;
        // The bytes differed but the values are equal, so the scan resumes at the next choice.
        // Each round moves i forward, which ends the loop.
        i = j + 1;
    }
}

// Entries lie back to back from byte 0, so one cursor reads them in order without using `starts_`.
std::expected<std::vector<Indexes>, std::string> ChoicePath::decode() const {
    Cursor c(bytes_);
    std::vector<Indexes> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        auto ix = get_indexes(c, 0);
        if (!ix) return std::unexpected(kDamaged + ": bad choice " + std::to_string(i));
        out.push_back(std::move(*ix));
    }
    return out;
}

} // namespace tavix::engine::checker::store

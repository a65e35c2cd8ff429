/*
 * Hashes a whole state from scratch, either from its registers or from the values canonicalized
 * under symmetry.
 */
#include "engine/checker/search/fingerprint.hpp"

#include "engine/checker/fpset/table.hpp"
#include "engine/checker/symmetry/canonicalize.hpp"
#include "engine/runtime/hash_feed.hpp"
#include "engine/runtime/hashing.hpp"

namespace tavix::engine::checker::search {

// KeptFeed joins these same bytes from kept parts, so their order and framing must change in both
// places together.
std::uint64_t registers_fingerprint(std::span<evaluator::VariableRegister* const> registers) {
    runtime::FingerprintHasher h;
    for (const evaluator::VariableRegister* reg : registers) {
        const std::optional<runtime::Value> value = reg->whole();
        // An unset variable adds not even its name, like KeptFeed's zero-length part.
        if (!value) continue;
        h.write_bytes(reg->name.data(), reg->name.size());
        h.write_u8(0xff);
        runtime::hash_feed(*value, h);
    }
    return fpset::fold_fingerprint(h.finish());
}

std::uint64_t canonical_fingerprint(const evaluator::Storage& storage, const symmetry::SymmetryReducer& reducer) {
    const std::vector<symmetry::CanonValue> canon = symmetry::canonicalize_state(storage.as_record(), reducer);
    runtime::FingerprintHasher h;
    // No names are fed here, so these fingerprints never stand in for registers_fingerprint's.
    h.write_usize(canon.size());
    for (const symmetry::CanonValue& v : canon) v.hash(h);
    return fpset::fold_fingerprint(h.finish());
}

} // namespace tavix::engine::checker::search

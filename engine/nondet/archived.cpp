/*
 * Converts Indexes to the plain record form and back, choosing by shape and recursing through
 * composites with their children in order.
 */
#include "engine/nondet/archived.hpp"

namespace tavix::engine::nondet {

ArchivedIndexes archive(const Indexes& indexes) {
    switch (indexes.shape()) {
    case Indexes::Shape::Normal:
        return {ArchivedIndexes::Small{indexes.normal_index(), indexes.normal_bound()}};
    case Indexes::Shape::Large:
        return {ArchivedIndexes::Big{indexes.large_index().le_bytes(), indexes.large_bound().le_bytes()}};
    case Indexes::Shape::Composite: {
        ArchivedIndexes::Composite out;
        out.children.reserve(indexes.components().size());
        for (const Indexes& c : indexes.components()) out.children.push_back(archive(c));
        return {std::move(out)};
    }
    }
    // The cases above return for each named shape; this gives the function a value for anything
    // else.
    return {ArchivedIndexes::Composite{}};
}

Indexes unarchive(const ArchivedIndexes& archived) {
    if (const auto* small = std::get_if<ArchivedIndexes::Small>(&archived.form))
        return Indexes::normal(small->position, small->bound);
    // Going through scalar_index rather than rebuilding a large form directly is what lets a small
    // bound come back as a normal index.
    if (const auto* big = std::get_if<ArchivedIndexes::Big>(&archived.form))
        return scalar_index(BigUnsigned::from_le_bytes(big->position), BigUnsigned::from_le_bytes(big->bound));
    // Composite is the one alternative left, so this get matches. No children gives a composite of
    // no parts.
    const auto& composite = std::get<ArchivedIndexes::Composite>(archived.form);
    std::vector<Indexes> parts;
    parts.reserve(composite.children.size());
    for (const ArchivedIndexes& c : composite.children) parts.push_back(unarchive(c));
    return Indexes::composite(std::move(parts));
}

} // namespace tavix::engine::nondet

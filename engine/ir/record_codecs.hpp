#pragma once
// The IR records as members of other records (the engine's standard-input records, request
// bodies): `Codec<T>` for every IR type, read from any source of the record layer with the
// layer's rules and texts. The descriptions and the readers are compiled once, in
// record_codecs.cpp; records that hold IR members only name these types.
//
// No writers: the engine never writes IR.
#include "common/json/codec.hpp"
#include "engine/ir/document.hpp"
#include "engine/ir/lookup_table.hpp"
#include "engine/ir/records.hpp"

namespace tavix::json {

#define TAVIX_IR_CODEC(T)                                                                                              \
    template <> struct Codec<T> {                                                                                      \
        [[nodiscard]] static Step read(TextSource& s, T& out);                                                         \
        [[nodiscard]] static Step read(ContentSource& s, T& out);                                                      \
        [[nodiscard]] static Step read(ValueSource& s, T& out);                                                        \
    }

TAVIX_IR_CODEC(engine::ir::Name);
TAVIX_IR_CODEC(engine::ir::TavixEx);
TAVIX_IR_CODEC(engine::ir::TavixLambdaParameter);
TAVIX_IR_CODEC(engine::ir::OpDef);
TAVIX_IR_CODEC(engine::ir::OpQualifier);
TAVIX_IR_CODEC(engine::ir::ImportedFrom);
TAVIX_IR_CODEC(engine::ir::InstanceOverride);
TAVIX_IR_CODEC(engine::ir::TavixDeclaration);
TAVIX_IR_CODEC(engine::ir::LookupDefinition);
TAVIX_IR_CODEC(engine::ir::LookupTable);
TAVIX_IR_CODEC(engine::ir::TavixModule);
TAVIX_IR_CODEC(engine::ir::TavixOutput);

#undef TAVIX_IR_CODEC

// A body held in a Box reads as the body itself.
template <typename T> struct Codec<engine::ir::Box<T>> {
    template <typename S> [[nodiscard]] static Step read(S& s, engine::ir::Box<T>& out) {
        return Codec<T>::read(s, *out);
    }
};

} // namespace tavix::json

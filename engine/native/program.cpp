#include "engine/native/program.hpp"

#include "engine/runtime/value.hpp"

namespace tavix::engine::native {

std::optional<NativeProgram> NativeProgram::bind(NativeObjectRef object, const NativeSource& source,
                                                 const slots::Layout& layout) {
    if (!object || object->functions().size() != source.functions.size()) return std::nullopt;
    NativeProgram p;
    for (const std::string& t : object->texts()) {
        const std::optional<std::uint32_t> id = layout.texts().intern(runtime::Value::str(ir::Name(t)));
        if (!id) return std::nullopt;
        p.texts_.push_back(*id);
    }
    p.functions_ = source.functions;
    p.object_ = std::move(object);
    return p;
}

} // namespace tavix::engine::native

#include "studio/typegen/view_types.hpp"

#include "studio/core/loops_view/bundle_records.hpp"

namespace tavix::studio::typegen {

void view_types(json::TypeScript& ts) {
    ts.add<pipeline::PropertyVerdict>("PropertyVerdict");
    ts.add<loops_view::ComponentBundle>();
}

} // namespace tavix::studio::typegen

#include "studio/typegen/view_types.hpp"

#include "studio/core/loops_view/bundle_records.hpp"
#include "studio/wire/lock/verdict.hpp"

namespace tavix::studio::typegen {

void view_types(json::TypeScript& ts) {
    ts.add<pipeline::PropertyVerdict>("PropertyVerdict");
    ts.add<loops_view::ComponentBundle>();
    // The person's decision the component page lays over a card.
    ts.add<lock::FindingVerdict>();
}

} // namespace tavix::studio::typegen

#include "studio/typegen/view_types.hpp"

#include "studio/core/loop_runner/run_failure.hpp"
#include "studio/core/loops_view/bundle_records.hpp"
#include "studio/wire/lock/verdict.hpp"

namespace tavix::studio::typegen {

void view_types(json::TypeScript& ts) {
    ts.add<pipeline::PropertyVerdict>("PropertyVerdict");
    ts.add<loops_view::ComponentBundle>();
    // What the component page adds: the person's decision on a card, the failed loops.
    ts.add<lock::FindingVerdict>();
    ts.add<store::setup_record::PauseCause>("PauseCause").add<loop_runner::RunFailure>();
}

} // namespace tavix::studio::typegen

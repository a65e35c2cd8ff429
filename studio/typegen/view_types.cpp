/*
 * Adds the view documents to the caller's collector, after two types that get their TypeScript
 * names here; the three documents are added without one.
 */
#include "studio/typegen/view_types.hpp"

#include "studio/core/loop_runner/run_failure.hpp"
#include "studio/core/loops_view/bundle_records.hpp"
#include "studio/core/loops_view/page_records.hpp"
#include "studio/wire/lock/verdict.hpp"

namespace tavix::studio::typegen {

void view_types(json::TypeScript& ts) {
    ts.add<pipeline::PropertyVerdict>("PropertyVerdict");
    ts.add<store::setup_record::PauseCause>("PauseCause");
    ts.add<loops_view::ComponentBundle>().add<loops_view::ComponentPage>().add<loops_view::UnexpectedFindings>();
}

} // namespace tavix::studio::typegen

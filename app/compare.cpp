// The Compare page: the comparison table with captured conditions and
// per-animal overrides, sorting, CSV export and the common-scale silhouettes.

#include "app.h"

using tk::Obj;

namespace app {

// FIXME: the Compare page.
void App::build_compare() {}
analysis_core::ForceInputs App::animal_args(const std::string&) { return conditions(); }
void App::capture() {}
void App::clear_captures() {}
void App::clear_overrides() {}
void App::refresh_compare() {}
void App::selection() {}
void App::apply_override() {}
void App::sort(const std::string&) {}
void App::export_compare() {}
void App::queue_compare_draw() {}
void App::flush_compare_draw() {}
void App::draw_compare() {}

}  // namespace app

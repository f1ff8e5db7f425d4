// The Explore update: the inputs validated, the result recalculated when its
// key changed, the result text, and the page on show drawn.

#include "app.h"

using tk::Obj;

namespace app {

// FIXME: validation, the result key and the result text.
analysis_core::ForceInputs App::conditions() { return {}; }
void App::update() {
    cancel(pending);
    ++update_count;
}
std::string App::format_result(const record::Record&) const { return {}; }

}  // namespace app

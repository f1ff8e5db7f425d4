// The Compare and Graphs pages of the main window: their widgets, the
// comparison table, captured conditions, per-animal overrides, silhouettes
// and charts. The window frame, settings and scheduling live in app.cpp.

#include "app.h"

namespace app {

// FIXME: the Compare page (table, captures, overrides, silhouettes) is built here.
void App::build_compare() {}

// FIXME: the Graphs page (chart list, chart canvas, message line) is built here.
void App::build_graphs() {}

void App::capture() {}

}  // namespace app

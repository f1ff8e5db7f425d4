// The Graphs page: chart requests for the selected animals, the chart cache,
// painting, retry and the PNG save.

#include "app.h"

using tk::Obj;

namespace app {

// FIXME: the Graphs page.
void App::build_graphs() {}
void App::draw_graph() {}
void App::show_graph() {}
void App::graph_configured(const tk::Event&) {}
void App::paint_graph() {}
void App::retry_graph() {}
void App::save_graph() {}

}  // namespace app

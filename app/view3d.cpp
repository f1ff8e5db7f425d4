// The 3D view: which picture a view needs, the level silhouette and the
// placeholder made from the projection masks, requests to the render
// service and the painting of its pictures with measurements.

#include "app.h"
#include "render_async.h"

using tk::Obj;

namespace app {

// FIXME: the mask memo.
std::shared_ptr<const png_io::Image> compare_mask(const std::string&) { return std::make_shared<png_io::Image>(); }

// FIXME: the 3D view.
render_async::AsyncRenderer& App::get_viewer() {
    if (!viewer) viewer = std::make_unique<render_async::AsyncRenderer>(worker_program);
    return *viewer;
}
std::pair<png_io::Image, double> App::cached_view(const render_async::ViewKey&) { return {}; }
void App::draw_view() {}
void App::poll_render() {}

}  // namespace app

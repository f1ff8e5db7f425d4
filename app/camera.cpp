// The wind compass with its animation, and the camera controls of the 3D
// view: presets, follow-wind, drag rotation and zoom.

#include "app.h"
#include "render_async.h"

using tk::Obj;

namespace app {

// FIXME: the compass, its animation and the camera controls.
void App::draw_compass() {}
void App::animate_toggle() {}
void App::animate_tick() {}
void App::camera(double, double) {}
void App::wind_view() {}
void App::reset_zoom() {}
void App::press(const tk::Event&) {}
void App::rotate(const tk::Event&) {}
void App::wheel(const tk::Event&) {}
void App::zoom(double) {}

}  // namespace app

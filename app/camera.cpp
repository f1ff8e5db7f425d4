// The wind compass with its animation, and the camera controls of the 3D
// view: presets, follow-wind, drag rotation and zoom. The camera itself lives
// on the render service; these handlers write it and let the debounced
// update redraw the view.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app.h"
#include "render_async.h"

using tk::Obj;

namespace app {

namespace {

constexpr int ANIMATION_MS = 90;
constexpr const char* ARROW_COLOUR = "#d78939";
constexpr double DEG_PER_PX_AZ = 0.45;
constexpr double DEG_PER_PX_EL = 0.4;
constexpr double MAX_EL = 89.0;
constexpr double MIN_ZOOM = 0.25;
constexpr double MAX_ZOOM = 5.0;
constexpr double WHEEL_STEP = 1.12;

}  // namespace

void App::draw_compass() {
    call({compass, "delete", "all"});
    call({compass, "create", "oval", 18, 18, 82, 82, "-outline", muted});
    call({compass, "create", "text", 50, 8, "-text", "Nose", "-fill", fg});
    call({compass, "create", "polygon", 50, 20, 43, 45, 57, 45, "-fill", fg, "-outline", ""});
    call({compass, "create", "rectangle", 45, 45, 55, 72, "-fill", fg, "-outline", ""});
    if (result) {
        if (const record::Value* angle = result->find("angle_deg"); angle && angle->is_number()) {
            const double a = angle->as_double() * std::numbers::pi / 180.0;
            const double o = animate->boolean() ? phase : 0.0;
            const double s = std::sin(a), c = std::cos(a);
            call({compass, "create", "line", 50 + (42 - o) * s, 50 - (42 - o) * c, 50 + (13 - o) * s,
                  50 - (13 - o) * c, "-fill", ARROW_COLOUR, "-width", 3, "-arrow", "last"});
        }
    }
    call({compass, "create", "text", 50, 94, "-text", "Incoming wind", "-fill", muted, "-font",
          Obj::list({"TkDefaultFont", 8})});
}

void App::animate_toggle() {
    cancel(anim_job);
    if (animate->boolean()) {
        animate_tick();
    } else if (result) {
        phase = 0;
        draw_compass();
    }
}

void App::animate_tick() {
    if (!animate->boolean()) {
        anim_job.reset();
        return;
    }
    phase = std::fmod(phase + 2, 12.0);
    if (result) draw_compass();
    // One chain of ticks at most, even if a tick is called by hand.
    cancel(anim_job);
    anim_job = timers.after(ANIMATION_MS, [this] { animate_tick(); });
}

void App::camera(double az, double el) {
    render_async::AsyncRenderer& v = get_viewer();
    link->set_bool(false);
    v.az = az;
    v.el = el;
    schedule();
}

void App::wind_view() {
    link->set_bool(true);
    schedule();
}

void App::reset_zoom() {
    // A service that does not exist yet is at zoom 1 already.
    if (viewer) viewer->zoom = 1.0;
    schedule();
}

void App::press(const tk::Event& e) { drag = std::pair{e.x, e.y}; }

void App::rotate(const tk::Event& e) {
    if (!drag) return;  // a motion that began outside the view
    render_async::AsyncRenderer& v = get_viewer();
    link->set_bool(false);
    const auto [x, y] = *drag;
    v.az = analysis_core::fold(v.az + (e.x - x) * DEG_PER_PX_AZ, 360.0);
    v.el = std::clamp(v.el + (e.y - y) * DEG_PER_PX_EL, -MAX_EL, MAX_EL);
    drag = std::pair{e.x, e.y};
    schedule();
}

void App::zoom(double factor) {
    render_async::AsyncRenderer& v = get_viewer();
    v.zoom = std::clamp(v.zoom * factor, MIN_ZOOM, MAX_ZOOM);
    schedule();
}

void App::wheel(const tk::Event& e) { zoom(e.delta > 0 ? WHEEL_STEP : 1.0 / WHEEL_STEP); }

}  // namespace app

// The window's commands: full screen, the result export, reset, the manual,
// the help box and the orderly close.

#include <filesystem>

#include "app.h"
#include "errors.h"
#include "prefs.h"
#include "render_async.h"

using tk::Obj;

namespace app {

// FIXME: full screen, result export, reset, manual and help; the buttons and
// keys are already bound to them.
void App::fullscreen() {}
void App::exit_full() {}
void App::export_json() {}
void App::reset() {}
void App::open_manual() {}
void App::help() {}

void App::save_preferences() {
    // Losing the preferences must not stop the close; the write goes through
    // a temporary file, so a failure leaves the previous file as it was.
    try {
        const std::string geometry = full ? pref.at("geometry").as_text() : call({"wm", "geometry", "."}).str();
        write_preferences(preferences_text(v("theme"), font_size(), v("units"), geometry));
    } catch (const errors::Error&) {
    }
}

void App::close() {
    cancel(timing_job);
    cancel(anim_job);
    cancel(pending);
    save_preferences();
    cancel(compare_job);
    cancel(render_poll);
    cancel(graph_resize);
    if (viewer) viewer->close();
    call({"destroy", "."});
}

}  // namespace app

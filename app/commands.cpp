// The window's commands: full screen, the result export, reset, the manual,
// the help box and the orderly close.

#include <filesystem>
#include <system_error>

#include "app.h"
#include "errors.h"
#include "platform.h"
#include "prefs.h"
#include "render_async.h"
#include "files.h"
#include "writers.h"

using tk::Obj;

namespace app {

namespace {

constexpr const char* HELP_TITLE = "Ventara help";
constexpr const char* HELP_TEXT =
    "Explore: choose a model and type any wind speed from 0 to 300 mph (decimals allowed). Quick presets are "
    "optional shortcuts. 0\u00b0 is nose-on, 90\u00b0 right, 180\u00b0 rear, 270\u00b0 left. The wind angle slider "
    "uses 5\u00b0 steps; typed values and motion can interpolate. Drag the viewer to inspect independently; Wind "
    "view restores the link.\n\n"
    "Motion: compass bearings are clockwise from north; wind is FROM a bearing, animal moves TOWARD its heading.\n\n"
    "Compare: choose rows, edit scale or hypothetical coefficients; enable Individual Cd and sensitivity as "
    "needed. Capture conditions in Explore to compare the same animal twice. Graphs use current inputs and "
    "selected animals.\n\n"
    "All forces are conditional on assumed Cd. No CFD, measured drag or coat permeability. Source geometry and "
    "limitations are in the model register and README.\n\n"
    "F11 full screen; Esc exits; Ctrl/Command+S exports result; Ctrl/Command+R resets.";

constexpr const char* MANUAL_TITLE = "User Manual";
constexpr const char* MANUAL_MISSING =
    "The bundled User_Manual.pdf is missing. Extract the complete application ZIP again.";
constexpr const char* MANUAL_FAILED = "Could not open the PDF. Open it manually from the application folder.";

}  // namespace

void App::fullscreen() {
    full = !full;
    call({"wm", "attributes", ".", "-fullscreen", full ? 1 : 0});
    if (full) {
        tabs->select(explore);
        call({"pack", "forget", left});
    } else {
        call({"pack", left, "-side", "left", "-fill", "y", "-padx", Obj::list({0, 10}), "-before", right});
    }
    schedule();
}

void App::exit_full() {
    if (full) fullscreen();
}

void App::export_json() {
    cancel(pending);
    update();  // the file must hold the settings as they are now
    if (!result) return;  // invalid settings: the status line names them
    const std::optional<std::string> file = dialogs.save_file(SaveRequest{".json", {{"JSON", "*.json"}}});
    if (!file || file->empty()) return;
    // Through a temporary file, so a failed write neither leaves a partial
    // file nor destroys the one it was replacing. A failure is not caught:
    // it ends the command and is reported like any handler's error.
    files::write_file_atomic(*file, writers::json_pretty(*result));
}

void App::reset() {
    set("wind", 15);
    set("angle", 90);
    set("rho", 1.225);
    set("cd", 0.8);
    set("scale", 1);
    set("low", 0.6);
    set("high", 1);
    set("walking", 0);
    set("heading", 0);
    set("bearing", 90);
    set("mode", "Silhouette");
    set("framing", "Fit to window");
    set("coeff", "Common");
    call({angle_slider, "set", 90});
    motion->set_bool(false);
    motion_toggle();
    sensitivity->set_bool(false);
    link->set_bool(true);
    clear_overrides();
    reset_zoom();
    schedule();
}

void App::open_manual() {
    const std::filesystem::path manual = MANUAL_PATH();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(manual, ec)) {
        dialogs.error(MANUAL_TITLE, MANUAL_MISSING);
        return;
    }
    if (std::optional<std::string> failure = platform::shell_open(manual.string()))
        dialogs.error(MANUAL_TITLE, std::string(MANUAL_FAILED) + "\n\n" + *failure);
}

void App::help() { dialogs.info(HELP_TITLE, HELP_TEXT); }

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

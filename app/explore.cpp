// The Explore update: the inputs validated, the result recalculated when its
// key changed, the result text, and the page on show drawn.

#include <algorithm>
#include <cmath>

#include "app.h"
#include "errors.h"
#include "text_forms.h"

using tk::Obj;
namespace core = analysis_core;

namespace app {

namespace {

constexpr const char* READY = "Ready \u2022 area interpolated between 5\u00b0 mesh projections.";
constexpr const char* UNAVAILABLE = "Results unavailable until settings are valid.";
constexpr double SQFT_PER_SQM = 10.7639;
// Seconds; update() logs its timing only when it took longer than this.
constexpr double SLOW_UPDATE_S = 0.3;

std::string fx(double x, int decimals) { return text_forms::fixed(x, decimals); }

}  // namespace

void MotionKeys::append_to(record::Record& r) const {
    r.append("ambient_wind_mph", ambient_wind_mph);
    r.append("motion_enabled", motion_enabled);
    r.append("animal_speed_mph", animal_speed_mph);
    r.append("animal_heading_deg", animal_heading_deg);
    r.append("ambient_from_deg", ambient_from_deg);
}

// Maps the chosen display name to its code by a linear search of names. An unknown name throws,
// which update() turns into a status message.
std::string App::animal_code() const {
    const std::string name = v("animal");
    auto it = std::find_if(names.begin(), names.end(), [&](const auto& p) { return p.first == name; });
    if (it == names.end()) throw errors::MissingKeyError(name);
    return it->second;
}

// Reads the input fields through range checks and reduces them to one wind speed and angle. With
// motion on, both come from combining the ambient wind with the animal's walking; otherwise they
// are the typed values.
core::ForceInputs App::conditions() {
    core::ForceInputs in;
    const double ambient = core::number(v("wind"), 0, 300, "Wind speed");
    in.rho = core::number(v("rho"), 0.5, 2, "Density");
    in.cd = core::number(v("cd"), 0.01, 3, "Cd");
    in.scale = core::number(v("scale"), 0.25, 2, "Scale");
    // Read before the motion test, so the typed angle is range-checked even when the relative
    // angle replaces it.
    const double angle = core::fold(core::number(v("angle"), 0, 360, "Angle"), 360.0);
    if (motion->boolean()) {
        const double bearing = core::number(v("bearing"), 0, 360, "Wind bearing");
        const double walking = core::number(v("walking"), 0, 100, "Animal speed");
        const double heading = core::number(v("heading"), 0, 360, "Animal heading");
        const core::Wind w = core::wind(ambient, bearing, walking, heading);
        in.speed = w.speed;
        in.angle = w.angle;
    } else {
        in.speed = ambient;
        // In calm air the angle keeps its default, since no wind means no direction.
        if (ambient > 0) in.angle = angle;
    }
    if (sensitivity->boolean()) {
        in.low = core::number(v("low"), 0.01, 3, "Low Cd");
        in.high = core::number(v("high"), 0.01, 3, "High Cd");
    } else {
        // Without sensitivity the range shrinks to the single Cd, and the low and high fields are
        // not read at all.
        in.low = in.cd;
        in.high = in.cd;
    }
    return in;
}

// Keeps the raw motion inputs beside the reduced ones, because different walking and wind settings
// can give the same relative wind. The walking fields are filled only with motion on, so editing
// them while it is off does not change the result key.
MotionKeys App::motion_keys() const {
    MotionKeys k;
    k.ambient_wind_mph = text_forms::to_number(v("wind"));
    k.motion_enabled = motion->boolean();
    if (k.motion_enabled) {
        k.animal_speed_mph = text_forms::to_number(v("walking"));
        k.animal_heading_deg = text_forms::to_number(v("heading"));
        k.ambient_from_deg = text_forms::to_number(v("bearing"));
    }
    return k;
}

void App::update() {
    cancel(pending);
    ++update_count;
    const double began = clock();
    std::size_t page = 0;
    try {
        page = tabs->index(tabs->select());
        const core::ForceInputs args = conditions();
        // Units and the sensitivity flag belong to the key because format_result() reads them:
        // switching units must rewrite the text even though the forces stay the same.
        ResultKey key{animal_code(), args, motion_keys(), v("units"), sensitivity->boolean(), dark, v("font")};
        if (!result || key != result_key) {
            // The slider shows the typed angle, not the relative angle of motion.
            const double typed = text_forms::to_number(v("angle"));
            // NaN differs from every number, so a slider value that cannot be read is always
            // overwritten below.
            double shown = std::nan("");
            try {
                shown = angle_position->get().to_double(root.raw());
            } catch (const tk::TclError&) {
            }
            if (shown != typed) angle_position->set(Obj(typed));
            record::Record r = core::calculate(key.code, args);
            key.motion.append_to(r);
            result = std::move(r);
            result_key = std::move(key);
            call({result_text, "configure", "-text", format_result(*result)});
            status->set(Obj(READY));
            draw_compass();
        }
        // Runs even when the key is unchanged, because the user may only have switched pages. A 3D
        // failure is caught here so that the numbers already shown survive it.
        if (page == 0) {
            try {
                draw_view();
            } catch (const std::exception& e) {
                status->set(Obj(std::string("3D display unavailable: ") + e.what() +
                                " \u2022 numerical results remain valid; see README."));
            }
        } else if (page == 1) {
            refresh_compare();
        } else {
            draw_graph();
        }
    } catch (const std::exception& e) {
        status->set(Obj(std::string("Check settings or rendering: ") + e.what()));
        // Dropping the result forces a recalculation next time, even if result_key already matches
        // the same inputs.
        result.reset();
        call({result_text, "configure", "-text", UNAVAILABLE});
    }
    const double elapsed = clock() - began;
    if (elapsed > SLOW_UPDATE_S) log_timing("Update page " + std::to_string(page) + ": " + fx(elapsed, 3) + "s");
}

// Turns a result record into the text block, one line per quantity. Units and the sensitivity flag
// come from the widgets, not from the record.
std::string App::format_result(const record::Record& r) const {
    const std::string units = v("units");
    const bool both = units == "Both";
    const bool metric = units == "Metric";
    const double mph = r.at("relative_wind_mph").as_double();
    const std::string S = fx(mph, 2);
    const std::string M = fx(mph * core::MPS, 2);
    std::string out;
    auto line = [&out](const std::string& text) {
        if (!out.empty()) out += '\n';
        out += text;
    };
    line(both     ? "Relative wind: " + S + " mph / " + M + " m/s"
         : metric ? "Relative wind: " + M + " m/s"
                  : "Relative wind: " + S + " mph");
    const record::Value& angle = r.at("angle_deg");
    line(angle.is_none() ? std::string("Incoming angle: undefined (calm)")
                         : "Incoming angle: " + fx(angle.as_double(), 1) + "\u00b0");
    const record::Value& area = r.at("area_m2");
    if (area.is_none()) {
        line("Projected area: \u2014");
    } else {
        const double P = area.as_double();
        const std::string m2 = fx(P, 3) + " m\u00b2";
        // An area of 2 m² gives 2 × 10.7639 = 21.5278, shown as 21.53 ft².
        const std::string ft2 = fx(P * SQFT_PER_SQM, 2) + " ft\u00b2";
        line("Projected area: " + (both ? m2 + " / " + ft2 : metric ? m2 : ft2));
    }
    line("Dynamic pressure: " + fx(r.at("dynamic_pressure_pa").as_double(), 2) + " Pa");
    const std::string N = fx(r.at("force_n").as_double(), 2) + " N";
    const std::string lbf = fx(r.at("force_lbf").as_double(), 2) + " lbf";
    line("Conditional force: " + (both ? N + " / " + lbf : metric ? N : lbf));
    // The range stays in newtons whatever unit is chosen, as the pressure stays in pascals.
    if (sensitivity->boolean())
        line("Cd range: " + fx(r.at("force_low_n").as_double(), 2) + "\u2013" +
             fx(r.at("force_high_n").as_double(), 2) + " N (hypothetical)");
    return out;
}

}  // namespace app

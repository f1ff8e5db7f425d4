// The Explore page with the shipped data and the real render worker: the
// update cycle, the result text in every unit setting, the failure paths, and
// the 3D view's four states with its overlay and camera text.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "analysis_core.h"
#include "app.h"
#include "platform.h"
#include "render_async.h"
#include "support.h"

using test_support::TempHome;
using test_support::wait_for;
using tk::Obj;

namespace {

::testing::Environment* const shipped = ::testing::AddGlobalTestEnvironment(new test_support::ShippedData);

// Splits at each newline and keeps empty pieces, so an empty text gives one empty string and a
// trailing newline adds an empty last element. On the last piece end is npos; end - start is then
// larger than what is left, and substr cuts it to the rest of the text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// Fixture that builds a fresh interpreter and window for each test and drives the page as a user
// would: write a setting, let the scheduled update run, then read back the widget texts. State the
// widgets do not show, such as the result record, the render keys and the worker, is read straight
// from the App.
class Explore : public ::testing::Test {
protected:
    // The order matters. The registry reader is replaced before the App is constructed, and the
    // worker path is set before any event runs, because an update may start the render worker. The
    // Tk "update" lays the window out, and settle() then makes sure the first calculation is done
    // before a test body starts.
    void SetUp() override {
        platform::set_registry_reader({});
        interp = tk::Interp::create("gustfold-explore-test");
        app = std::make_unique<app::App>(*interp);
        app->worker_program = GUSTFOLD_DIST_DIR "/gustfold";
        t({"update"});
        settle();
    }
    // The viewer is closed while the interpreter still exists, and the App goes before the
    // interpreter because it was built on a reference to it. The null checks cover a SetUp that
    // stopped part way.
    void TearDown() override {
        if (app && app->viewer) app->viewer->close();
        app.reset();
        interp.reset();
    }
    // Runs the pending update now.
    void settle() { interp->run_until([&] { return !app->pending; }); }
    // Writes one setting and waits for its recalculation. A test that changes several settings for
    // one update calls app->set for each and then settle() once.
    void set(const std::string& key, const std::string& text) {
        app->set(key, text);
        settle();
    }
    // Runs one Tcl command and returns its result as text, so even numbers and booleans are
    // compared as strings.
    std::string t(std::initializer_list<Obj> words) { return interp->call(words).str(); }
    std::string text() { return t({app->result_text, "cget", "-text"}); }
    std::string camera() { return t({app->camera_text, "cget", "-text"}); }
    std::string status() { return app->status->text(); }
    // The texts of the view canvas's text items, in drawing order.
    std::vector<std::string> canvas_texts() {
        std::vector<std::string> out;
        for (const Obj& id : interp->call({app->view, "find", "all"}).elements(interp->raw()))
            if (t({app->view, "type", id}) == "text") out.push_back(t({app->view, "itemcget", id, "-text"}));
        return out;
    }
    // The same walk for line items, each given as Tk's coordinate text "x0 y0 x1 y1". The order is
    // the drawing order, which the scale bar test relies on when it takes the first entry.
    std::vector<std::string> line_coords() {
        std::vector<std::string> out;
        for (const Obj& id : interp->call({app->view, "find", "all"}).elements(interp->raw()))
            if (t({app->view, "type", id}) == "line") out.push_back(t({app->view, "coords", id}));
        return out;
    }
    // True when the picture on show belongs to the view asked for last. The first test is needed
    // because two empty optionals compare equal, which would count as rendered before anything was
    // drawn.
    bool rendered() { return app->render_key && app->render_key == app->render_requested; }

    // Declared first, so it is created before the interpreter and the App and destroyed after
    // them; the log can be read at any point of a test.
    TempHome home;
    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::App> app;
};

// ---- Result text --------------------------------------------------------------------------

TEST_F(Explore, start_values_give_the_five_lines_in_both_units) {
    // The numbers hang together: 15 mph is 6.7056 m/s, half of 1.225 times its square is 27.54 Pa,
    // and that times 1.441 m² and Cd 0.80 gives 31.76 N, or 7.14 lbf. Printed values are rounded
    // only at the end.
    EXPECT_EQ(lines(text()), (std::vector<std::string>{
                                 "Relative wind: 15.00 mph / 6.71 m/s",
                                 "Incoming angle: 90.0\u00b0",
                                 "Projected area: 1.441 m\u00b2 / 15.51 ft\u00b2",
                                 "Dynamic pressure: 27.54 Pa",
                                 "Conditional force: 31.76 N / 7.14 lbf",
                             }));
    EXPECT_EQ(status(), "Ready \u2022 area interpolated between 5\u00b0 mesh projections.");
    ASSERT_TRUE(app->result);
    // The size and the last key pin the record's layout, so a key that is added, dropped or moved
    // to the end shows up here. The heading key is present even with motion off, but holds none
    // instead of a number.
    EXPECT_EQ(app->result->size(), 29u);
    EXPECT_EQ(app->result->keys().back(), "ambient_from_deg");
    EXPECT_TRUE(app->result->at("animal_heading_deg").is_none());
    EXPECT_EQ(app->result->at("motion_enabled").as_bool(), false);
}

// Pressure and the Cd range stay in Pa and N under every unit setting; only wind, area and force
// change. The range is the same force with the low and high Cd in place of 0.80: 31.76 × 0.60 /
// 0.80 gives 23.82, and with 1.00 it gives 39.69 before the last digit is rounded.
TEST_F(Explore, each_unit_setting_writes_its_own_lines_and_sensitivity_adds_the_range) {
    app->sensitivity->set_bool(true);
    struct Case {
        const char* units;
        std::vector<std::string> expected;
    } cases[] = {
        {"Metric",
         {"Relative wind: 6.71 m/s", "Incoming angle: 90.0\u00b0", "Projected area: 1.441 m\u00b2",
          "Dynamic pressure: 27.54 Pa", "Conditional force: 31.76 N", "Cd range: 23.82\u201339.69 N (hypothetical)"}},
        {"US customary",
         {"Relative wind: 15.00 mph", "Incoming angle: 90.0\u00b0", "Projected area: 15.51 ft\u00b2",
          "Dynamic pressure: 27.54 Pa", "Conditional force: 7.14 lbf",
          "Cd range: 23.82\u201339.69 N (hypothetical)"}},
        {"Both",
         {"Relative wind: 15.00 mph / 6.71 m/s", "Incoming angle: 90.0\u00b0",
          "Projected area: 1.441 m\u00b2 / 15.51 ft\u00b2", "Dynamic pressure: 27.54 Pa",
          "Conditional force: 31.76 N / 7.14 lbf", "Cd range: 23.82\u201339.69 N (hypothetical)"}},
    };
    // All cases run in one window, so each one also checks that the lines of the previous unit
    // setting are fully replaced.
    for (const Case& c : cases) {
        set("units", c.units);
        EXPECT_EQ(lines(text()), c.expected) << c.units;
    }
}

TEST_F(Explore, calm_air_has_no_angle_and_no_area) {
    set("wind", "0");
    // The size is asserted before the indexing below, which would otherwise read past the end if a
    // line went missing. There are five lines because sensitivity is off.
    const auto l = lines(text());
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[1], "Incoming angle: undefined (calm)");
    EXPECT_EQ(l[2], "Projected area: \u2014");
    // With no wind the angle and area have no value, but the force is still a real zero and is
    // printed as a number.
    EXPECT_EQ(l[4], "Conditional force: 0.00 N / 0.00 lbf");
    // The camera follows the calm wind to azimuth 0, elevation 0.
    EXPECT_EQ(app->viewer->az, 0.0);
    // Compared exactly: calm must give a true zero, not a small remainder of the trigonometry.
    EXPECT_EQ(app->viewer->el, 0.0);
    EXPECT_NE(std::find(canvas_texts().begin(), canvas_texts().end(),
                        "Length 2.30 m   Width 0.60 m\nOverall height 1.78 m   Withers target 1.52 m\n"
                        "Wind projected area: \u2014"),
              canvas_texts().end());
}

// A wind of 15 mph from 90° meets an animal walking at 3 mph towards 0°, which adds a 3 mph
// headwind from 0°. The relative wind then comes from atan2(15, 3) = 78.7°. The record keeps the
// ambient wind and the motion as entered, next to the combined result.
TEST_F(Explore, animal_motion_combines_the_winds_and_records_the_motion_keys) {
    // The motion switch and its three values are written before a single settle(), so one update
    // sees them together.
    app->motion->set_bool(true);
    app->set("bearing", "90");
    app->set("heading", "0");
    app->set("walking", "3");
    settle();
    EXPECT_EQ(lines(text())[1], "Incoming angle: 78.7\u00b0");
    const record::Record& r = *app->result;
    EXPECT_EQ(r.at("ambient_wind_mph").as_double(), 15.0);
    EXPECT_EQ(r.at("motion_enabled").as_bool(), true);
    EXPECT_EQ(r.at("animal_speed_mph").as_double(), 3.0);
    EXPECT_EQ(r.at("animal_heading_deg").as_double(), 0.0);
    EXPECT_EQ(r.at("ambient_from_deg").as_double(), 90.0);
}

TEST_F(Explore, a_typed_angle_of_360_is_folded_for_the_calculation_while_the_slider_shows_360) {
    set("angle", "360");
    // The calculation and the slider deliberately differ here: 360 becomes 0 in the record, while
    // the slider keeps 360 so that it does not jump to its other end.
    EXPECT_EQ(app->result->at("angle_deg").as_double(), 0.0);
    EXPECT_EQ(app->angle_position->get().to_double(interp->raw()), 360.0);
    set("angle", "47.5");
    // A fraction reaches the slider unrounded.
    EXPECT_EQ(app->angle_position->get().to_double(interp->raw()), 47.5);
}

TEST_F(Explore, invalid_settings_are_named_in_the_status_and_clear_the_result) {
    // One case: the texts to write over valid start values, the two switches that decide which
    // optional fields are checked, and the message expected after the common prefix.
    struct Case {
        std::vector<std::pair<const char*, const char*>> writes;
        bool motion, sensitivity;
        std::string status;
    } cases[] = {
        {{{"wind", "400"}}, false, false, "Wind speed: enter 0\u2013300."},
        {{{"rho", "0.4"}}, false, false, "Density: enter 0.5\u20132."},
        {{{"cd", "3.5"}}, false, false, "Cd: enter 0.01\u20133."},
        {{{"scale", "0.2"}}, false, false, "Scale: enter 0.25\u20132."},
        {{{"angle", "-1"}}, false, false, "Angle: enter 0\u2013360."},
        {{{"angle", "361"}}, true, false, "Angle: enter 0\u2013360."},
        {{{"bearing", "400"}}, true, false, "Wind bearing: enter 0\u2013360."},
        {{{"walking", "101"}}, true, false, "Animal speed: enter 0\u2013100."},
        {{{"heading", "-5"}}, true, false, "Animal heading: enter 0\u2013360."},
        {{{"low", "0"}}, false, true, "Low Cd: enter 0.01\u20133."},
        {{{"high", "9"}}, false, true, "High Cd: enter 0.01\u20133."},
        {{{"low", "0.9"}}, false, true, "Require low Cd \u2264 assumed Cd \u2264 high Cd."},
        // A bearing out of range is not looked at while motion is off.
        {{{"bearing", "400"}, {"wind", "400"}}, false, false, "Wind speed: enter 0\u2013300."},
    };
    // A full set of valid values, written before each case, so a bad value left by the previous
    // case cannot be the one reported. Cd starts at .80, which is why a low Cd of 0.9 is within
    // its own range and yet breaks the order low ≤ assumed ≤ high.
    const std::vector<std::pair<const char*, const char*>> starts = {
        {"wind", "15"}, {"angle", "90"}, {"rho", "1.225"}, {"cd", ".80"}, {"scale", "1"}, {"low", ".60"},
        {"high", "1.00"}, {"walking", "0"}, {"heading", "0"}, {"bearing", "90"}};
    for (const Case& c : cases) {
        for (const auto& [key, value] : starts) app->set(key, value);
        app->motion->set_bool(c.motion);
        app->sensitivity->set_bool(c.sensitivity);
        settle();
        // Shows that the page has recovered from the previous case; without it, the missing result
        // checked below could be a leftover.
        ASSERT_TRUE(app->result);
        for (const auto& [key, value] : c.writes) app->set(key, value);
        // All writes of a case land in one update, so the last case has two bad values at once and
        // shows which of them is reported.
        settle();
        EXPECT_EQ(status(), "Check settings or rendering: " + c.status) << c.writes[0].first;
        EXPECT_FALSE(app->result);
        EXPECT_EQ(text(), "Results unavailable until settings are valid.");
    }
    // A text that is no number fails with the parser's message after the prefix.
    set("wind", "fast");
    // rfind with position 0 matches at the start only, so this is a prefix test. The next line
    // checks that some message follows, without fixing its wording.
    EXPECT_EQ(status().rfind("Check settings or rendering: ", 0), 0u);
    EXPECT_GT(status().size(), std::string("Check settings or rendering: ").size());
    // Mending the setting recalculates although the key is the old one.
    set("wind", "15");
    EXPECT_EQ(lines(text())[0], "Relative wind: 15.00 mph / 6.71 m/s");
}

TEST_F(Explore, an_unchanged_key_calculates_nothing_and_touches_no_text) {
    const std::string before = text();
    // Markers are planted in both texts behind the update's back. An update that wrote either one
    // would overwrite its marker, so a surviving marker proves that the update skipped it.
    app->status->set(Obj("marker"));
    t({app->result_text, "configure", "-text", "marker text"});
    set("wind", "15");  // the same text again
    EXPECT_EQ(status(), "marker");
    EXPECT_EQ(text(), "marker text");
    // The text size is part of the key: the text is written anew.
    set("font", "12");
    // The size does not enter the calculation, so the rewritten text equals the one saved before
    // the markers.
    EXPECT_EQ(text(), before);
    EXPECT_EQ(status(), "Ready \u2022 area interpolated between 5\u00b0 mesh projections.");
}

TEST_F(Explore, a_failure_while_compare_is_shown_clears_the_result_and_the_next_update_recalculates) {
    // Explore is hidden from here on, so the failure and the recovery both happen while another
    // page is on show.
    app->tabs->select(app->compare);
    settle();
    app->set("wind", "500");
    settle();
    EXPECT_FALSE(app->result);
    // This brings back the very settings that were valid before the failure. A key kept from that
    // time would match and the update would skip the calculation, leaving no result.
    app->set("wind", "15");
    settle();
    ASSERT_TRUE(app->result);
    EXPECT_EQ(lines(text())[0], "Relative wind: 15.00 mph / 6.71 m/s");
}

TEST_F(Explore, a_slow_update_is_logged_with_its_page_and_a_fast_one_is_not) {
    // On a loaded machine the window's own first update may have been slow
    // enough to be logged already; only what these updates add counts.
    const std::string before = test_support::slurp(home.log());
    // The fake clock moves forward by a fixed step at each reading, so the measured time depends
    // on the number of readings and not on the machine. An update takes two: 100.25 and 100.50
    // give 0.25 s.
    double now = 100.0;
    app->clock = [&] { return now += 0.25; };  // every reading 0.25 s later
    app->update();                              // 0.25 s: not logged
    EXPECT_EQ(test_support::slurp(home.log()), before);
    // The step doubles while the time runs on from the same variable, so the next update measures
    // 0.5 s and is logged.
    app->clock = [&] { return now += 0.5; };
    app->tabs->select(app->compare);
    app->update();
    const std::string log = test_support::slurp(home.log());
    // The page number is the tab's index, 1 for Compare. The pattern is tied to the end of the
    // log, so the entry must be the last one written.
    EXPECT_TRUE(std::regex_search(log, std::regex(" 0\\.2\\.10 Update page 1: 0\\.500s\n$"))) << log;
}

// ---- 3D view ------------------------------------------------------------------------------

TEST_F(Explore, a_level_silhouette_is_made_locally_and_sends_no_job) {
    ASSERT_TRUE(app->viewer);
    EXPECT_FALSE(app->viewer->proc);  // no worker was ever started
    EXPECT_FALSE(app->viewer->inflight);
    ASSERT_TRUE(app->render_key);
    // Equal keys mean the view asked for is already on show, so nothing is left to wait for.
    EXPECT_EQ(app->render_key, app->render_requested);
    EXPECT_EQ(camera(),
              "Camera: 90\u00b0 azimuth / 0\u00b0 elevation \u00b7 drag to rotate, scroll to zoom \u00b7 "
              "silhouette at 90\u00b0 (nearest 5\u00b0)");
    // The overlay in metres, the 1 m bar.
    const auto texts = canvas_texts();
    // One text is the overlay and the other the label of the scale bar; their order on the canvas
    // is fixed, so they are checked by index.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "Length 2.30 m   Width 0.60 m\nOverall height 1.78 m   Withers target 1.52 m\n"
              "Wind projected area: 1.441 m\u00b2");
    EXPECT_EQ(texts[1], "1 m");
    // Elevation just below the level threshold is still level.
    app->link->set_bool(false);
    // The camera is no longer linked to the wind, so the elevation set by hand survives the
    // update. Writing the field directly tells nobody, hence the explicit schedule().
    app->viewer->el = -0.009;
    app->schedule();
    settle();
    EXPECT_FALSE(app->viewer->proc);
}

TEST_F(Explore, a_level_silhouette_withdraws_the_wish_waiting_behind_a_job) {
    set("mode", "Shaded model");
    // The job has only just been sent, so there is something in flight for the next wish to queue
    // behind.
    ASSERT_TRUE(app->viewer->inflight);
    set("mode", "Wireframe");
    // Checked only if the shaded job is still running. On a fast machine it may be finished by
    // now, and the wireframe job may already have taken its place.
    if (app->viewer->inflight && app->viewer->inflight->mode == "Shaded model") {
        EXPECT_TRUE(app->viewer->desired);  // waits behind the shaded job
    }
    set("mode", "Silhouette");
    // The withdrawal happens within the update itself, before the running job has answered.
    EXPECT_FALSE(app->viewer->desired);
    EXPECT_EQ(app->render_key, app->render_requested);
    // The reply of the job in flight is not adopted over the level silhouette.
    ASSERT_TRUE(wait_for(*interp, [&] { return !app->viewer->inflight; }, 20000));
    // Gives the poll a little more time after the job ends, so that a late adoption of its picture
    // would show up in the check below.
    test_support::pump(*interp, 100);
    EXPECT_EQ(app->render_key->mode, "Silhouette");
}

TEST_F(Explore, a_shaded_view_goes_from_pending_to_rendered_with_the_same_framing_as_its_placeholder) {
    set("mode", "Shaded model");
    // The text says the numbers are current because the calculation does not wait for the picture;
    // only the view is pending.
    EXPECT_EQ(camera(), "Preparing CPU view \u2022 numerical results are current");
    // Exactly one text: the placeholder carries its label and neither the measurements nor the
    // scale bar.
    EXPECT_EQ(canvas_texts(), std::vector<std::string>{"Silhouette preview"});
    EXPECT_TRUE(app->render_poll);
    ASSERT_TRUE(wait_for(*interp, [&] { return rendered(); }, 20000));
    EXPECT_EQ(camera(), "Camera: 90\u00b0 azimuth / 0\u00b0 elevation \u00b7 drag to rotate, scroll to zoom");
    // The placeholder and the rendered picture share metres per pixel.
    EXPECT_EQ(app->cached_view(*app->render_key).second, app->render_image->second);
    // The picture comes back at the pixel width that was asked for, so it goes on the canvas
    // without scaling.
    EXPECT_EQ(app->render_image->first.width, app->render_key->size.first);
    // Once nothing is in flight the poll stops by itself.
    ASSERT_TRUE(wait_for(*interp, [&] { return !app->render_poll; }));
}

TEST_F(Explore, a_raised_camera_shows_the_horizontal_preview_label) {
    // Clearing the link already schedules an update, and that update runs only in settle(). The
    // elevation set in between is therefore part of it and no schedule() is needed.
    app->link->set_bool(false);
    app->viewer->el = 0.5;
    settle();
    EXPECT_EQ(canvas_texts(), std::vector<std::string>{"Preview only \u00b7 horizontal silhouette"});
    // The label belongs to the placeholder, so it is read before this wait; the rendered view
    // replaces it and explains in the camera text that the tilt does not alter the calculation.
    ASSERT_TRUE(wait_for(*interp, [&] { return rendered(); }, 20000));
    EXPECT_NE(camera().find("inspection view; calculations still use wind direction"), std::string::npos);
}

TEST_F(Explore, a_worker_killed_mid_job_shows_the_failed_state_until_the_view_changes) {
    set("mode", "Textured model");
    // Asserted because the next line uses the process id.
    ASSERT_TRUE(app->viewer->proc);
    ::kill(app->viewer->proc->pid, SIGKILL);
    ASSERT_TRUE(wait_for(*interp, [&] { return app->render_error.has_value(); }, 20000));
    // The stored error and the status line carry the same message, while the camera text tells the
    // user how to get out of the state.
    EXPECT_EQ(*app->render_error, render_async::STOPPED_MESSAGE);
    EXPECT_EQ(camera(), "Display unavailable \u2022 cached silhouette shown. Change view to retry.");
    EXPECT_EQ(status(), render_async::STOPPED_MESSAGE);
    // The key asked for still names the failed view and the key on show does not match it, so the
    // failed view is never taken for a rendered one.
    EXPECT_NE(app->render_key, app->render_requested);
    // Another view starts a new worker and renders.
    set("mode", "Wireframe");
    ASSERT_TRUE(wait_for(*interp, [&] { return rendered(); }, 20000));
    EXPECT_FALSE(app->render_error);
}

TEST_F(Explore, the_overlay_follows_the_units_and_the_scale_bar_halves_once) {
    set("units", "US customary");
    auto texts = canvas_texts();
    ASSERT_EQ(texts.size(), 2u);
    // Feet come from the unrounded metres: the height printed as 1.78 m would give 5.84 ft, but
    // the text has 5.83. The area has three decimals here and two in the result text.
    EXPECT_EQ(texts[0],
              "Length 7.55 ft   Width 1.97 ft\nOverall height 5.83 ft   Withers target 4.99 ft\n"
              "Wind projected area: 15.514 ft\u00b2");
    EXPECT_EQ(texts[1], "1 ft");
    // Zoomed in until one metre is wider than 0.7 of the canvas: half a metre.
    set("units", "Metric");
    // Set directly on the viewer, so the update has to be scheduled by hand.
    app->viewer->zoom = 8;
    app->schedule();
    settle();
    texts = canvas_texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "0.5 m");
    const auto bars = line_coords();
    // The bar itself is the first line drawn; its coordinates are read below.
    ASSERT_EQ(bars.size(), 3u);
    // The limit is taken from the real canvas width, which depends on the window and its fonts, so
    // no pixel length is fixed here.
    const int w = std::stoi(t({"winfo", "width", app->view}));
    std::istringstream in(bars[0]);
    double x0, y0, x1, y1;
    in >> x0 >> y0 >> x1 >> y1;
    EXPECT_EQ(x0, 20);
    EXPECT_LE(x1 - 20, 0.7 * w);
    // Measurements off: no overlay and no bar.
    app->measure->set_bool(false);
    settle();
    EXPECT_TRUE(canvas_texts().empty());
    EXPECT_TRUE(line_coords().empty());
}

// The azimuth is wrapped into one turn before it is rounded: -10 becomes 350, but 359.6 is printed
// as 360 and not as 0. Rounding follows printf, so 12.5 gives 12, as a tie goes to the even digit,
// and -0.3 keeps its sign as -0.
TEST_F(Explore, the_camera_text_rounds_like_fixed_printing) {
    app->link->set_bool(false);
    set("mode", "Shaded model");
    struct Case {
        double az, el;
        const char* prefix;
    } cases[] = {
        {359.6, 10, "Camera: 360\u00b0 azimuth / 10\u00b0 elevation"},
        {-10, 20, "Camera: 350\u00b0 azimuth / 20\u00b0 elevation"},
        {30, -0.3, "Camera: 30\u00b0 azimuth / -0\u00b0 elevation"},
        {12.5, 89, "Camera: 12\u00b0 azimuth / 89\u00b0 elevation"},
    };
    for (const Case& c : cases) {
        app->viewer->az = c.az;
        app->viewer->el = c.el;
        app->schedule();
        settle();
        // The camera text names the angles only once the picture has arrived; until then it shows
        // the pending message, so each case waits for its own view.
        ASSERT_TRUE(wait_for(*interp, [&] { return rendered(); }, 20000));
        EXPECT_EQ(camera().rfind(c.prefix, 0), 0u) << camera();
    }
}

TEST_F(Explore, the_same_view_paints_once_and_an_overlay_change_repaints) {
    // Holds the name of the Tk photo on the canvas. A repaint makes a photo with a new name, so an
    // equal name means that nothing was painted.
    const std::string shown = *app->img;
    app->schedule();
    settle();
    EXPECT_EQ(*app->img, shown);
    set("units", "US customary");
    EXPECT_NE(*app->img, shown);
    // The photo of the previous paint is gone, so photos do not pile up.
    EXPECT_EQ(t({"image", "names"}).find(shown), std::string::npos);
}

}  // namespace

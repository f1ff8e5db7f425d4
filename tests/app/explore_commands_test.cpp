// The Explore page's compass and camera controls and the window's commands,
// under Xvfb with the shipped data and the real render worker: the compass
// drawing and its animation, drag, wheel and preset camera moves, full
// screen, the result export, reset, help, the manual and the close.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "analysis_core.h"
#include "app.h"
#include "errors.h"
#include "platform.h"
#include "prefs.h"
#include "render_async.h"
#include "support.h"

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::spit;
using test_support::TempHome;
using test_support::wait_for;
using tk::Obj;

namespace {

::testing::Environment* const shipped_data = ::testing::AddGlobalTestEnvironment(new test_support::ShippedData);

// What the window asked its dialogs, and the answers it gets.
struct DialogLog {
    // Counts cancelled requests too, so a test can tell a dialog that never opened (0) from one
    // that was dismissed (1 or more).
    int save_calls = 0;
    std::optional<app::SaveRequest> last_request;
    // Empty until a test sets it, so an export without further setup counts as cancelled. An empty
    // string is the other form of cancelling that the tests use.
    std::optional<std::string> save_answer;
    // Title first, then message, in the order in which the boxes were asked for.
    std::vector<std::pair<std::string, std::string>> errors, infos;
};

// Builds a fresh interpreter and window for each test, with recording dialogs in place of the real
// ones. A test starts after the first update has finished, so a result, a viewer and a drawn
// compass already exist. Tests that want to see one of these being made must remove it first.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        platform::set_registry_reader({});
        interp = tk::Interp::create("gustfold-test");
        app = std::make_unique<app::App>(*interp);
        // Set before the event loop first runs, because the first update already makes the render
        // service and would otherwise start without this path.
        app->worker_program = GUSTFOLD_DIST_DIR "/gustfold";
        // The handlers write into this fixture's log, which is therefore declared ahead of the
        // window and outlives it.
        app->dialogs.save_file = [this](const app::SaveRequest& r) {
            ++log.save_calls;
            log.last_request = r;
            return log.save_answer;
        };
        app->dialogs.error = [this](const std::string& t, const std::string& m) { log.errors.emplace_back(t, m); };
        app->dialogs.info = [this](const std::string& t, const std::string& m) { log.infos.emplace_back(t, m); };
        // One pass of the event loop shows the window. The wait after it lets the scheduled update
        // finish, so that no test begins with a half-built state.
        t({"update"});
        finish_update();
    }
    // The close test has already closed its window, so close runs only while a main window is
    // left. The App was built on a reference to the interpreter and has to go first.
    void TearDown() override {
        if (app && tk::Interp::main_windows() > 0) app->close();
        app.reset();
        interp.reset();
    }
    // Returns at once when nothing is pending. An update whose timer was cancelled but whose id
    // was left in pending would never end this wait, which is why disarm clears both.
    void finish_update() {
        interp->run_until([&] { return !app->pending; });
    }
    std::string t(std::initializer_list<Obj> words) { return interp->call(words).str(); }
    std::vector<std::string> list(std::initializer_list<Obj> words) { return test_support::list_of(*interp, words); }
    // Tk answers with a flat list x0, y0, x1, y1 and so on. The strings are parsed to numbers so
    // that tests need not depend on how Tk prints them.
    std::vector<double> coords(const std::string& canvas, const std::string& item) {
        std::vector<double> out;
        for (const std::string& c : list({canvas, "coords", item})) out.push_back(std::stod(c));
        return out;
    }
    // Runs the root window's binding for `sequence` as the event loop runs
    // it, an error going to the background report. Generated key events would
    // go to whichever window has the focus on the shared test display.
    void key(const char* sequence) {
        // bind with only a sequence returns the bound script unexpanded, so this suits only
        // bindings that use no percent fields. The assertion ends this helper alone; the calling
        // test carries on after a failure here.
        const std::string script = t({"bind", ".", sequence});
        ASSERT_FALSE(script.empty()) << sequence;
        t({"after", 0, script});
        // This pass runs the queued script, but also any other timer already due. On a slow
        // machine the update that the command scheduled can therefore be over before key returns,
        // and tests must accept both outcomes.
        t({"update"});
    }
    // Holding an id is not enough: the timer behind it must still be waiting to fire.
    bool update_armed() const { return app->pending && app->timers.armed(*app->pending); }
    // Gives a test a clean start: when update_armed is true afterwards, the command under test
    // armed the update, not an earlier setting.
    void disarm() {
        if (app->pending) app->timers.cancel(*app->pending);
        app->pending.reset();
    }
    // A result whose only key the compass reads.
    void wind_from(std::optional<double> angle) { app->result = record::Record{{"angle_deg", angle}}; }

    TempHome home;
    DialogLog log;
    std::unique_ptr<tk::Interp> interp;
    std::unique_ptr<app::App> app;
};

// ---- Compass ------------------------------------------------------------------------

TEST_F(Commands, the_compass_draws_its_six_items_with_the_arrow_from_the_wind_side) {
    // The last four numbers are the expected line ends: x0, y0 is the outer end on the wind's
    // side, x1, y1 the inner end that carries the arrowhead.
    struct Case {
        double angle;
        bool animate;
        double phase;
        double x0, y0, x1, y1;
    };
    // The centre is 50, 50 and the ends lie 42 and 13 units from it. At 90 degrees that gives x =
    // 50 + 42 = 92 and 50 + 13 = 63. Phase 10 moves both ends inwards by 10, to 82 and 53, but
    // only while the animation is on: the row with phase 10 and no animation keeps the rest
    // position. 360 must draw the same arrow as 0.
    const Case cases[] = {
        {0, false, 0, 50, 8, 50, 37},    {90, false, 0, 92, 50, 63, 50},  {180, false, 0, 50, 92, 50, 63},
        {270, false, 0, 8, 50, 37, 50},  {90, true, 10, 82, 50, 53, 50},  {0, false, 10, 50, 8, 50, 37},
        {360, false, 0, 50, 8, 50, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " phase " << c.phase << " animate " << c.animate);
        wind_from(c.angle);
        app->animate->set_bool(c.animate);
        app->phase = c.phase;
        app->draw_compass();
        const std::vector<std::string> items = list({app->compass, "find", "all"});
        ASSERT_EQ(items.size(), 6u);
        std::vector<std::string> types;
        for (const std::string& i : items) types.push_back(t({app->compass, "type", i}));
        // A canvas lists its items from the bottom of the stack up, which is the order of creation
        // here. The tests rely on it to pick items by index, so a new item in the drawing shifts
        // these numbers.
        EXPECT_EQ(types, (std::vector<std::string>{"oval", "text", "polygon", "rectangle", "line", "text"}));
        const std::string arrow = items[4];
        const std::vector<double> xy = coords(app->compass, arrow);
        ASSERT_EQ(xy.size(), 4u);
        // Compared with a tolerance, since coordinates worked out from an angle can carry rounding
        // errors in the last digits.
        EXPECT_NEAR(xy[0], c.x0, 1e-9);
        EXPECT_NEAR(xy[1], c.y0, 1e-9);
        EXPECT_NEAR(xy[2], c.x1, 1e-9);
        EXPECT_NEAR(xy[3], c.y1, 1e-9);
        EXPECT_EQ(t({app->compass, "itemcget", arrow, "-fill"}), "#d78939");
        EXPECT_EQ(t({app->compass, "itemcget", arrow, "-width"}), "3.0");
        EXPECT_EQ(t({app->compass, "itemcget", arrow, "-arrow"}), "last");
    }
}

// Goes through the normal update instead of calling draw_compass, so it also covers the step from
// settings to drawing. The themes are run in turn to show that the colours are taken afresh at
// each redraw.
TEST_F(Commands, the_update_draws_the_compass_in_the_palette_without_an_arrow_in_calm_air) {
    // The start result: the wind from the right.
    std::vector<std::string> items = list({app->compass, "find", "all"});
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(coords(app->compass, items[4]), (std::vector<double>{92, 50, 63, 50}));

    // Without wind there is no direction to show. The line is left out, so the count drops from
    // six to five and the lower label moves from index 5 to index 4.
    app->set("wind", "0");
    for (const char* theme : {"Light", "Dark"}) {
        SCOPED_TRACE(theme);
        app->set("theme", theme);
        finish_update();
        ASSERT_TRUE(app->result);
        items = list({app->compass, "find", "all"});
        ASSERT_EQ(items.size(), 5u);
        EXPECT_EQ(coords(app->compass, items[0]), (std::vector<double>{18, 18, 82, 82}));
        // Colours are compared with the App's own palette members, read after the update, so the
        // check follows the theme and needs no fixed colour values here.
        EXPECT_EQ(t({app->compass, "itemcget", items[0], "-outline"}), app->muted);
        EXPECT_EQ(t({app->compass, "itemcget", items[0], "-fill"}), "");
        EXPECT_EQ(t({app->compass, "itemcget", items[1], "-text"}), "Nose");
        EXPECT_EQ(coords(app->compass, items[1]), (std::vector<double>{50, 8}));
        EXPECT_EQ(t({app->compass, "itemcget", items[1], "-fill"}), app->fg);
        EXPECT_EQ(coords(app->compass, items[2]), (std::vector<double>{50, 20, 43, 45, 57, 45}));
        EXPECT_EQ(t({app->compass, "itemcget", items[2], "-fill"}), app->fg);
        EXPECT_EQ(t({app->compass, "itemcget", items[2], "-outline"}), "");
        EXPECT_EQ(coords(app->compass, items[3]), (std::vector<double>{45, 45, 55, 72}));
        EXPECT_EQ(t({app->compass, "itemcget", items[3], "-outline"}), "");
        EXPECT_EQ(t({app->compass, "itemcget", items[4], "-text"}), "Incoming wind");
        EXPECT_EQ(coords(app->compass, items[4]), (std::vector<double>{50, 94}));
        EXPECT_EQ(t({app->compass, "itemcget", items[4], "-fill"}), app->muted);
        EXPECT_EQ(t({app->compass, "itemcget", items[4], "-font"}), "TkDefaultFont 8");
        EXPECT_EQ(t({app->compass, "cget", "-background"}), app->panel);
    }
}

TEST_F(Commands, the_animation_runs_one_chain_of_ticks_and_rests_when_switched_off) {
    wind_from(90.0);
    // Uses at so that a missing arrow throws and fails the test, where plain indexing would read
    // past the end of the list.
    auto arrow_start = [&] {
        const std::vector<std::string> items = list({app->compass, "find", "all"});
        return coords(app->compass, items.at(4))[0];
    };
    app->animate->set_bool(true);
    // The toggle draws a first step at once, without waiting for a timer: the phase goes from 0 to
    // 2 and the arrow's outer end from 92 to 90.
    app->animate_toggle();
    EXPECT_EQ(app->phase, 2);  // a fresh start shows phase 2 first
    EXPECT_NEAR(arrow_start(), 90, 1e-9);
    ASSERT_TRUE(app->anim_job);
    // If the second toggle added a chain beside the first, one more timer would be armed and the
    // arrow would move at double speed. The equal count shows that the old timer was cancelled.
    // The phase still advances at once, from 2 to 4.
    const std::size_t armed = app->timers.count();
    app->animate_toggle();  // a second start replaces the chain
    EXPECT_EQ(app->timers.count(), armed);
    EXPECT_EQ(app->phase, 4);

    // The ticks come every 90 ms through the event loop, back to rest after 10.
    ASSERT_TRUE(wait_for(*interp, [&] { return app->phase == 10; }, 3000));
    EXPECT_NEAR(arrow_start(), 82, 1e-9);
    // The phase goes up in steps of 2, and the step after 10 is 0, which puts the arrow back at
    // 92.
    ASSERT_TRUE(wait_for(*interp, [&] { return app->phase == 0; }, 3000));
    EXPECT_NEAR(arrow_start(), 92, 1e-9);

    // Without a result the chain keeps ticking and leaves the drawing alone.
    app->result.reset();
    // A canvas never reuses item numbers, so a drawing that was deleted and made again would give
    // a different list even if it looked the same.
    const std::string before = t({app->compass, "find", "all"});
    ASSERT_TRUE(wait_for(*interp, [&] { return app->phase == 4; }, 3000));
    EXPECT_EQ(t({app->compass, "find", "all"}), before);

    wind_from(90.0);
    // Switching off must do more than stop the timer: the phase returns to 0 and the compass is
    // drawn again, so the arrow does not stay stuck part-way. The result is put back first because
    // the drawing needs one.
    app->animate->set_bool(false);
    app->animate_toggle();
    EXPECT_EQ(app->phase, 0);
    EXPECT_FALSE(app->anim_job);
    EXPECT_NEAR(arrow_start(), 92, 1e-9);
    // The check button toggles the switch and then starts the chain.
    t({".outer.tabs.body.explore.right.overlays.animate", "invoke"});
    EXPECT_TRUE(app->animate->boolean());
    EXPECT_EQ(app->phase, 2);
    EXPECT_TRUE(app->anim_job && app->timers.armed(*app->anim_job));
}

// ---- Camera --------------------------------------------------------------------------

TEST_F(Commands, drags_rotate_by_the_pixel_rates_and_keep_the_elevation_within_89) {
    // Start position of the camera, the drag in pixels, and the position wanted after it.
    struct Case {
        double az, el;
        int dx, dy;
        double want_az, want_el;
    };
    // A pixel turns the camera by 0.45 degrees sideways and 0.4 degrees up or down. 350 + 40 *
    // 0.45 = 368 wraps to 8, and 800 pixels make a full turn, back to 0. 80 + 50 * 0.4 = 100 is
    // held at 89. From 90, which the Top preset sets, one pixel down the scale gives 89.6 and is
    // held at 89 as well.
    const Case cases[] = {
        {350, 0, 40, 0, 8, 0},      {10, 0, -40, 0, 352, 0},   {0, 80, 0, 50, 0, 89},
        {0, -80, 0, -50, 0, -89},   {0, 90, 0, -1, 0, 89},     {90, 0, 1, 1, 90.45, 0.4},
        {0, 0, 800, 0, 0, 0},
    };
    // Presses a second apart, so that no two make a double click.
    int time = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.az << "/" << c.el << " by " << c.dx << "," << c.dy);
        render_async::AsyncRenderer& v = app->get_viewer();
        v.az = c.az;
        v.el = c.el;
        // Linked again for each case, because every drag is expected to release the camera from
        // the wind direction.
        app->link->set_bool(true);
        time += 1000;
        t({"event", "generate", app->view, "<ButtonPress-1>", "-x", 200, "-y", 200, "-time", time});
        // The whole distance comes as a single motion event, so the expected angles contain one
        // step and no summed rounding.
        t({"event", "generate", app->view, "<B1-Motion>", "-x", 200 + c.dx, "-y", 200 + c.dy, "-time", time + 10});
        EXPECT_NEAR(v.az, c.want_az, 1e-9);
        EXPECT_NEAR(v.el, c.want_el, 1e-9);
        EXPECT_GE(v.az, 0.0);
        EXPECT_LT(v.az, 360.0);
        EXPECT_FALSE(app->link->boolean());
        // The stored point follows the pointer, since the next motion is measured from it.
        EXPECT_EQ(app->drag, (std::pair{200 + c.dx, 200 + c.dy}));
        t({"event", "generate", app->view, "<ButtonRelease-1>", "-x", 200 + c.dx, "-y", 200 + c.dy, "-time",
           time + 20});
    }
    // The drag goes on from the last step, not from the press.
    app->get_viewer().az = 0;
    app->rotate(tk::Event{"", 200 + 10, 200});
    EXPECT_NEAR(app->get_viewer().az, 4.5, 1e-9);
}

TEST_F(Commands, a_motion_without_a_press_on_the_view_changes_nothing) {
    app->viewer.reset();  // the first update made it
    // The start-up may have left an update armed, which the last check would mistake for one
    // caused by the motion.
    disarm();
    t({"event", "generate", app->view, "<B1-Motion>", "-x", 50, "-y", 50});
    EXPECT_FALSE(app->viewer);
    EXPECT_TRUE(app->link->boolean());
    EXPECT_FALSE(update_armed());
}

// The viewer is made on demand. Each command here starts without one, to prove that it does not
// rely on an earlier render having made it.
TEST_F(Commands, presets_and_zoom_make_the_render_service_and_only_presets_unlink) {
    struct Preset {
        const char* text;
        double az, el;
    };
    const std::string cam = app->right + ".cam";
    for (const Preset& p : {Preset{"Front", 0, 0}, Preset{"Right", 90, 0}, Preset{"Rear", 180, 0},
                            Preset{"Left", 270, 0}, Preset{"Top", 0, 90}}) {
        SCOPED_TRACE(p.text);
        // Removed on every round; otherwise the first preset would make the service and the others
        // would pass without doing so themselves.
        app->viewer.reset();
        app->link->set_bool(true);
        disarm();
        std::string button;
        // The preset buttons are looked up by class and caption, so the test does not depend on
        // their widget names. If no caption matches, the name stays empty and the assertion below
        // stops the test.
        for (const std::string& c : list({"winfo", "children", cam}))
            if (t({"winfo", "class", c}) == "TButton" && t({c, "cget", "-text"}) == p.text) button = c;
        ASSERT_FALSE(button.empty());
        ASSERT_FALSE(app->viewer);
        t({button, "invoke"});
        ASSERT_TRUE(app->viewer);
        EXPECT_EQ(app->viewer->az, p.az);
        EXPECT_EQ(app->viewer->el, p.el);
        EXPECT_FALSE(app->link->boolean());
        EXPECT_TRUE(update_armed());
    }
    // Wind view links again and keeps the zoom.
    app->get_viewer().zoom = 2;
    disarm();
    // The counterpart of the presets: it restores the link. The zoom of 2 set above has to
    // survive, since the button changes where the camera looks from and not how close it is.
    t({cam + ".wind", "invoke"});
    EXPECT_TRUE(app->link->boolean());
    EXPECT_EQ(app->viewer->zoom, 2);
    EXPECT_TRUE(update_armed());

    // A zoom step makes the service too, and leaves the link alone.
    app->viewer.reset();
    app->link->set_bool(false);
    disarm();
    app->zoom(1.12);
    ASSERT_TRUE(app->viewer);
    // A new viewer starts at zoom 1, so a single step leaves exactly the factor itself.
    EXPECT_DOUBLE_EQ(app->viewer->zoom, 1.12);
    EXPECT_FALSE(app->link->boolean());
    EXPECT_TRUE(update_armed());
}

TEST_F(Commands, wheel_and_buttons_4_and_5_zoom_by_1_12_within_a_quarter_and_5) {
    t({"update"});
    render_async::AsyncRenderer& v = app->get_viewer();
    // Puts the zoom back to 1, sends the same event n times and returns the zoom reached. extra
    // carries the -delta option that only the wheel event needs.
    auto steps = [&](const char* sequence, int n, std::initializer_list<Obj> extra = {}) {
        v.zoom = 1;
        for (int i = 0; i < n; ++i) {
            std::vector<Obj> words{"event", "generate", app->view, sequence, "-x", 20, "-y", 20};
            words.insert(words.end(), extra);
            interp->call(words);
        }
        return v.zoom;
    };
    // 1.12 to the power 14 is about 4.89, still under the limit, while a 15th step would give
    // about 5.47 and is held at 5. Downwards, 12 steps reach about 0.257 and the 13th, about
    // 0.229, is held at 0.25.
    EXPECT_DOUBLE_EQ(steps("<Button-4>", 14), std::pow(1.12, 14));
    EXPECT_EQ(steps("<Button-4>", 15), 5.0);
    EXPECT_GT(steps("<Button-5>", 12), 0.25);
    EXPECT_EQ(steps("<Button-5>", 13), 0.25);
    EXPECT_EQ(steps("<MouseWheel>", 1, {"-delta", 120}), 1.12);
    // This is 1 / 1.12: zooming out divides by the same factor, so one step in and one step out
    // cancel.
    EXPECT_EQ(steps("<MouseWheel>", 1, {"-delta", -120}), 0.8928571428571428);
    EXPECT_EQ(steps("<MouseWheel>", 1, {"-delta", 0}), 0.8928571428571428);  // delta 0 zooms out
    EXPECT_EQ(steps("<MouseWheel>", 20, {"-delta", 120}), 5.0);
}

// Unlike a zoom step, a reset has nothing to change while there is no viewer. It must still arm an
// update, and must not make the service just to set its zoom to 1.
TEST_F(Commands, reset_zoom_never_makes_the_render_service) {
    app->viewer.reset();  // the first update made it
    disarm();
    t({app->right + ".overlays.zoom", "invoke"});
    EXPECT_FALSE(app->viewer);
    EXPECT_TRUE(update_armed());

    // Makes the service and takes it to zoom 3, so the second half covers a reset that has
    // something to undo.
    app->zoom(3);
    disarm();
    app->reset_zoom();
    EXPECT_EQ(app->viewer->zoom, 1.0);
    EXPECT_TRUE(update_armed());
}

// ---- Full screen, help, manual ---------------------------------------------------------

TEST_F(Commands, full_screen_hides_the_control_column_and_twice_puts_it_back_in_its_place) {
    // The order of the packed children matters as much as their presence: Tk hands out space in
    // that order, so a column packed again at the end would not return to its old place.
    const std::vector<std::string> normal = list({"pack", "slaves", app->explore});
    ASSERT_EQ(normal, (std::vector<std::string>{app->left, app->right}));
    // Keeps all packing options as one string, to show later that side, fill and padding come back
    // unchanged too.
    const std::string packing = t({"pack", "info", app->left});

    // Starts on another page, because entering full screen must also bring Explore to the front.
    app->tabs->select(app->graphs);
    disarm();
    app->update_count = 0;
    key("<F11>");
    EXPECT_TRUE(app->full);
    // The attribute reads back only once a window manager has granted it;
    // the virtual display of the tests has none.
    EXPECT_EQ(app->tabs->select(), app->explore);
    EXPECT_EQ(list({"pack", "slaves", app->explore}), (std::vector<std::string>{app->right}));
    // An update waits, or on a slow machine already ran while the key was handled.
    EXPECT_TRUE(update_armed() || app->update_count == 1);

    // The other pages can still be shown; the column stays hidden.
    app->tabs->select(app->compare);
    app->tabs->select(app->explore);
    EXPECT_EQ(list({"pack", "slaves", app->explore}), (std::vector<std::string>{app->right}));

    t({app->right + ".tb.full", "invoke"});
    EXPECT_FALSE(app->full);
    EXPECT_EQ(t({"wm", "attributes", ".", "-fullscreen"}), "0");
    EXPECT_EQ(list({"pack", "slaves", app->explore}), normal);
    EXPECT_EQ(t({"pack", "info", app->left}), packing);

    // Escape leaves full screen and does nothing outside it.
    app->fullscreen();
    key("<Escape>");
    EXPECT_FALSE(app->full);
    EXPECT_EQ(list({"pack", "slaves", app->explore}), normal);
    // Leaving full screen may have armed an update. It is dropped here so that the last check sees
    // only what the second Escape does.
    disarm();
    key("<Escape>");
    EXPECT_FALSE(app->full);
    EXPECT_EQ(list({"pack", "slaves", app->explore}), normal);
    EXPECT_FALSE(update_armed());
}

TEST_F(Commands, help_shows_its_five_paragraphs_titled_ventara_help) {
    t({".outer.bar.help", "invoke"});
    ASSERT_EQ(log.infos.size(), 1u);
    EXPECT_EQ(log.infos[0].first, "Ventara help");
    const std::string& text = log.infos[0].second;
    std::vector<std::string> paragraphs;
    // Cuts the text at each blank line. The last piece has no separator after it, so it is taken
    // to the end of the text and ends the loop.
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find("\n\n", from);
        paragraphs.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 2;
    }
    ASSERT_EQ(paragraphs.size(), 5u);
    const char* starts[] = {"Explore: choose a model", "Motion: compass bearings", "Compare: choose rows",
                            "All forces are conditional", "F11 full screen"};
    for (std::size_t i = 0; i < 5; ++i) {
        // rfind with position 0 can match only at the very start, so this tests the beginning of
        // the paragraph without searching the rest.
        EXPECT_EQ(paragraphs[i].rfind(starts[i], 0), 0u) << paragraphs[i];
        // A single line break inside a paragraph, or a third one between two paragraphs, would be
        // left over in a piece and show up here.
        EXPECT_EQ(paragraphs[i].find('\n'), std::string::npos) << paragraphs[i];
    }
    EXPECT_NE(paragraphs[0].find("0\u00b0 is nose-on, 90\u00b0 right, 180\u00b0 rear, 270\u00b0 left."),
              std::string::npos);
    EXPECT_EQ(paragraphs[4], "F11 full screen; Esc exits; Ctrl/Command+S exports result; Ctrl/Command+R resets.");
}

// A folder put first on PATH for one test.
class PathFolder {
public:
    // The folder becomes the whole PATH for the object's lifetime, so no program elsewhere is
    // found by name. Scripts run meanwhile must name their tools by full path.
    explicit PathFolder(const fs::path& folder) {
        // getenv returns null for an unset variable, and a string must not be built from null;
        // old_ then stays empty.
        if (const char* p = std::getenv("PATH")) old_ = p;
        setenv("PATH", folder.c_str(), 1);
    }
    ~PathFolder() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

TEST_F(Commands, the_manual_opens_through_the_desktop_opener_with_its_path_as_one_argument) {
    ASSERT_TRUE(fs::is_regular_file(app::MANUAL_PATH()));
    const fs::path bin = home.path / "bin";
    const fs::path seen = home.path / "opened.txt";
    spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + seen.string() + ".part'\n/bin/mv '" +
                               seen.string() + ".part' '" + seen.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    PathFolder path(bin);
    t({".outer.hdr.right.manual", "invoke"});
    // The opener is a separate process that finishes in its own time, so its output has to be
    // waited for.
    ASSERT_TRUE(wait_for(*interp, [&] { return fs::exists(seen); }, 5000));
    // The leading 1 is the argument count: a path split at a space would give a higher number.
    EXPECT_EQ(slurp(seen), "1|" + app::MANUAL_PATH().string());
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(Commands, the_manual_reports_a_failed_opener_with_the_system_text) {
    PathFolder path(home.path);  // no opener here
    app->open_manual();
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].first, "User Manual");
    // The App's fixed advice comes first, then a blank line and the reason reported by the system
    // layer.
    EXPECT_EQ(log.errors[0].second,
              "Could not open the PDF. Open it manually from the application folder.\n\n"
              "No program to open files and web addresses (xdg-open) was found.");
}

TEST_F(Commands, a_missing_manual_shows_the_missing_file_box) {
    // A program folder with the data but without the manual; a folder of
    // that name does not count as the file either.
    const fs::path base = home.path / "program";
    fs::create_directories(base);
    // The model data is linked in, so that the manual is the only thing this program folder lacks.
    fs::create_directory_symlink(fs::path(GUSTFOLD_DIST_DIR) / "ch12_model_work", base / "ch12_model_work");
    // Declared before the base folder is switched. Its destructor also runs when an assertion
    // leaves the test early, so later tests in this process get the real folder back.
    struct Restore {
        ~Restore() { analysis_core::testing::reset(GUSTFOLD_DIST_DIR); }
    } restore;
    analysis_core::testing::reset(base);
    // The first round has nothing at that path, the second a folder with the manual's name. Both
    // must give the same message, so a mere check for existence would not do.
    for (bool as_folder : {false, true}) {
        if (as_folder) fs::create_directory(base / "User_Manual.pdf");
        log.errors.clear();
        app->open_manual();
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_EQ(log.errors[0], (std::pair<std::string, std::string>{
                                     "User Manual",
                                     "The bundled User_Manual.pdf is missing. Extract the complete application ZIP "
                                     "again."}));
    }
}

// ---- Export ---------------------------------------------------------------------------

TEST_F(Commands, export_writes_the_start_result_as_plain_ascii_json) {
    const fs::path file = home.path / "result.json";
    spit(file, std::string(5000, 'x'));  // an older, longer file is replaced whole
    log.save_answer = file.string();
    t({".outer.bar.export", "invoke"});
    ASSERT_EQ(log.save_calls, 1);
    EXPECT_EQ(log.last_request->default_extension, ".json");
    EXPECT_EQ(log.last_request->filetypes, (std::vector<std::pair<std::string, std::string>>{{"JSON", "*.json"}}));
    // The raw string keeps the degree sign as the six characters of its escape, just as the file
    // must hold them. The numbers hang together: at 90 degrees the area equals the broadside area,
    // and 27.541 Pa * 1.44128 m2 * 0.8 gives the force of 31.756 N. Low and high are equal because
    // the sensitivity range is off.
    const std::string expected = R"json({
  "code": "HO",
  "subject": "Horse (Quarter Horse)",
  "obj_path": "ch12_model_work/HO/HO.obj",
  "sha256_obj": "d7cbd4b0773850571eb500efa7ebe430750458ff7abce5a85a096d2750b899e5",
  "angle_deg": 90.0,
  "relative_wind_mph": 15.0,
  "rho_kg_m3": 1.225,
  "assumed_cd": 0.8,
  "cd_low": 0.8,
  "cd_high": 0.8,
  "scale": 1.0,
  "area_m2": 1.4412805223464964,
  "front_m2": 0.6123790633678435,
  "broadside_m2": 1.4412805223464964,
  "dynamic_pressure_pa": 27.541106208,
  "force_n": 31.755567953173262,
  "force_low_n": 31.755567953173262,
  "force_high_n": 31.755567953173262,
  "force_lbf": 7.138935669093111,
  "withers_target_m": 1.52,
  "dimensions_m": {
    "x_length": 2.3,
    "y_width": 0.6,
    "z_height": 1.77728
  },
  "raster_pixels": 1024,
  "method": "Orthographic triangle union; 5\u00b0 axes, linear interpolation; opaque hair cards; hypothetical Cd.",
  "caution": "Procedural model at breed-typical size with the head at rest; mane and tail are solid volumes.",
  "ambient_wind_mph": 15.0,
  "motion_enabled": false,
  "animal_speed_mph": 0.0,
  "animal_heading_deg": null,
  "ambient_from_deg": null
})json";
    // Compared byte for byte, so key order, indentation, number format and the absent newline at
    // the end are all fixed by this test.
    EXPECT_EQ(slurp(file), expected);
    EXPECT_EQ(home.entries_beside_folder(), 1)
        << "no temporary file is left beside it";
}

TEST_F(Commands, export_right_after_typing_holds_the_new_speed) {
    const fs::path file = home.path / "result.json";
    log.save_answer = file.string();
    app->set("wind", "20");
    // Confirms that the new speed is still waiting to be applied, so the result in memory is the
    // one for 15 when the key is pressed.
    ASSERT_TRUE(update_armed());
    key("<Control-s>");
    // The export has to carry out the waiting update before it writes. With motion off the
    // relative wind equals the ambient wind, so both fields must show 20.
    EXPECT_FALSE(app->pending);
    const std::string json = slurp(file);
    EXPECT_NE(json.find("\"relative_wind_mph\": 20.0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"ambient_wind_mph\": 20.0,"), std::string::npos) << json;
}

TEST_F(Commands, export_opens_no_dialog_while_a_setting_is_invalid_and_writes_nothing_when_cancelled) {
    const fs::path file = home.path / "result.json";
    log.save_answer = file.string();
    // Outside the accepted range of 0 to 300. An answer is ready in the log, so a dialog opened by
    // mistake would lead to a written file and be noticed.
    app->set("wind", "400");
    app->export_json();
    EXPECT_EQ(log.save_calls, 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(app->status->text(), "Check settings or rendering: Wind speed: enter 0\u2013300.");

    app->set("wind", "15");
    // A cancelled dialog may answer with no value or with an empty string, and neither may be
    // taken for a file name.
    for (std::optional<std::string> cancelled : {std::optional<std::string>(), std::optional<std::string>("")}) {
        log.save_answer = cancelled;
        app->export_json();
    }
    // One call per round shows that the valid setting let the dialog open again, and that the
    // missing file is due to the cancelling.
    EXPECT_EQ(log.save_calls, 2);
    EXPECT_EQ(home.entries_beside_folder(), 0);
}

// Lets the process write files of at most `bytes` bytes while it lives, as a
// full disk would; the signal of an oversized write is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // The default action of SIGXFSZ ends the process. With the signal ignored, the oversized
        // write returns an error that the export can handle.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard limit stays as it was, since an ordinary
        // process could not raise it again afterwards.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the signal handler comes back. The other order would leave a
        // moment in which a large write could still end the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(Commands, a_failed_export_keeps_the_file_it_would_replace_and_is_reported_on_standard_error) {
    const fs::path file = home.path / "result.json";
    spit(file, "{\"earlier\": true}");
    log.save_answer = file.string();
    testing::internal::CaptureStderr();
    {
        // Room for the report on the captured standard error, not for the
        // result's 1.7 kB.
        FileSizeLimit full_disk(1000);
        key("<Control-s>");  // the write fails part-way
    }
    // Errors of event scripts are reported from the event loop. One more pass lets a report that
    // is still queued come out before the capture ends.
    t({"update"});
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.save_calls, 1);
    EXPECT_EQ(slurp(file), "{\"earlier\": true}");
    // The one entry is the earlier file, whose content was checked just above.
    EXPECT_EQ(home.entries_beside_folder(), 1)
        << "no half-written temporary file is left";
    EXPECT_NE(report.find("FileSystemError"), std::string::npos) << report;
    EXPECT_NE(report.find(file.string()), std::string::npos) << report;
    EXPECT_EQ(tk::Interp::main_windows(), 1);  // the window goes on
}

// ---- Reset ----------------------------------------------------------------------------

TEST_F(Commands, reset_restores_the_physical_and_view_settings_and_nothing_else) {
    // Three lists drive the test: the values a reset must bring back, those it must leave alone,
    // and the new values given beforehand to each key of the first list. A setting added to the
    // reset belongs in both the first and the third.
    const std::vector<std::pair<std::string, std::string>> restored = {
        {"wind", "15"},      {"angle", "90"},  {"rho", "1.225"},         {"cd", "0.8"},
        {"scale", "1"},      {"low", "0.6"},   {"high", "1"},            {"walking", "0"},
        {"heading", "0"},    {"bearing", "90"}, {"mode", "Silhouette"}, {"framing", "Fit to window"},
        {"coeff", "Common"}};
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"animal", "Dog (Canis familiaris)"}, {"theme", "Dark"},       {"font", "14"},
        {"units", "Metric"},                  {"graph", "Force vs angle"}, {"ref", "Cat (Felis catus)"},
        {"compare_mode", "Captured conditions"}, {"edit_scale", "1.5"}, {"edit_cd", "1.1"},
        {"edit_low", "0.9"},                  {"edit_high", "1.3"}};
    const std::vector<std::pair<std::string, std::string>> changed = {
        {"wind", "33"},  {"angle", "212"}, {"rho", "1.1"},    {"cd", "1.2"},          {"scale", "1.5"},
        {"low", "0.7"},  {"high", "1.4"},  {"walking", "4"},  {"heading", "45"},      {"bearing", "300"},
        {"mode", "Wireframe"}, {"framing", "Fixed scale"}, {"coeff", "Individual"}};
    for (const auto& [key, text] : changed) app->set(key, text);
    for (const auto& [key, text] : kept) app->set(key, text);
    app->motion->set_bool(true);
    // Setting the variable from code does not run the check button's command, so the handler is
    // called by hand.
    app->motion_toggle();
    app->sensitivity->set_bool(true);
    app->link->set_bool(false);
    // Grid, measure, advanced and animate are switched to show that a reset leaves them as they
    // are.
    app->grid->set_bool(true);
    app->measure->set_bool(false);
    app->advanced_toggle();
    app->animate->set_bool(true);
    app->zoom(3);
    app->tabs->select(app->graphs);
    app->snapshots.push_back(record::Record{{"subject", "kept"}});
    finish_update();
    // Cleared only after the preparations have settled, so the count at the end covers the reset
    // alone.
    app->update_count = 0;

    // Ctrl+R, as the user would.
    key("<Control-r>");

    for (const auto& [key, text] : restored) EXPECT_EQ(app->v(key), text) << key;
    for (const auto& [key, text] : kept) EXPECT_EQ(app->v(key), text) << key;
    // The slider is asked directly, since it could lag behind the setting that was checked above.
    EXPECT_EQ(t({app->angle_slider, "get"}), "90.0");
    EXPECT_FALSE(app->motion->boolean());
    EXPECT_EQ(t({"winfo", "manager", app->motion_frame}), "");  // the motion fields are hidden
    EXPECT_EQ(t({app->angle_slider, "instate", "disabled"}), "0");
    EXPECT_FALSE(app->sensitivity->boolean());
    EXPECT_TRUE(app->link->boolean());
    EXPECT_EQ(app->viewer->zoom, 1.0);
    EXPECT_TRUE(app->grid->boolean());
    EXPECT_FALSE(app->measure->boolean());
    EXPECT_TRUE(app->advanced->boolean());
    EXPECT_TRUE(app->animate->boolean());
    EXPECT_EQ(app->tabs->select(), app->graphs);
    EXPECT_EQ(app->snapshots.size(), 1u);
    EXPECT_FALSE(app->full);

    // The many writes end in one update, whether it already ran while the
    // key was handled (a slow machine) or is still waiting.
    finish_update();
    // The reset writes more than a dozen settings, each of which could ask for an update. They
    // must be merged into one, or the window would compute and render again for each write.
    EXPECT_EQ(app->update_count, 1u);
}

// ---- Close ----------------------------------------------------------------------------

TEST_F(Commands, close_stops_the_animation_and_the_worker_and_writes_the_preferences) {
    app->animate->set_bool(true);
    app->animate_toggle();
    app->set("units", "Metric");
    app->set("mode", "Shaded model");
    // Waits until the shaded mode has reached the renderer, so that a live worker process is there
    // for close to stop.
    ASSERT_TRUE(wait_for(*interp, [&] { return app->render_key && app->render_key->mode == "Shaded model"; }));
    render_async::AsyncRenderer& v = *app->viewer;
    ASSERT_TRUE(v.proc);
    // Copied before the close, after which the process object may no longer be there to ask.
    const pid_t worker = v.proc->pid;
    // Signal 0 delivers nothing and only tests whether the process exists. Without this check the
    // test could pass with a worker that had never run.
    ASSERT_EQ(::kill(worker, 0), 0);
    // Read while the window still exists; after the close Tk can no longer answer, and the
    // preferences must hold this same value.
    const std::string geometry = t({"wm", "geometry", "."});

    app->close();
    EXPECT_EQ(tk::Interp::main_windows(), 0);
    EXPECT_EQ(app->timers.count(), 0u);
    EXPECT_FALSE(app->anim_job);
    // The worker is gone and reaped: not even a zombie is left.
    errno = 0;
    // errno is cleared first so that ESRCH can only come from this call. An ended process that
    // nobody has waited for would still be found, and kill would return 0.
    EXPECT_EQ(::kill(worker, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Only the units were changed, so theme and font appear with their start values. The shading
    // mode was changed too but is not among the stored preferences.
    EXPECT_EQ(slurp(home.prefs()), "{\n  \"theme\": \"System\",\n  \"font\": 11,\n  \"units\": \"Metric\",\n"
                                   "  \"geometry\": \"" + geometry + "\"\n}");
}

}  // namespace

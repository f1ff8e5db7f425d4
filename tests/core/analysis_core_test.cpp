/*
 * Exercises the analysis core from input checking through wind, projected area and force to CSV
 * output, along with the loading of its two data files. The plain tests call functions that need
 * no data. The others depend on state shared by the whole process: a reset points the core at a
 * program folder and drops what it had loaded. One fixture reads the common test data, and the
 * other works on a private copy that a test may damage. Once the register or index has loaded, a
 * changed file is not seen until the next reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "analysis_core.h"
#include "errors.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;
namespace core = analysis_core;
using record::Record;
using record::Value;

const fs::path GOOD = fs::path(GUSTFOLD_TEST_DATA) / "core" / "good";

// Resetting before each test drops whatever an earlier one loaded; the test that expects INDEX()
// to start out null relies on this.
class AnalysisCore : public ::testing::Test {
protected:
    void SetUp() override { core::testing::reset(GOOD); }
};

// A scratch program folder whose data files the test writes itself.
class ScratchData : public ::testing::Test {
protected:
    // The folder name carries the process id and the test's name, so tests running in parallel do
    // not share files. Leftovers under the same name are removed first, and the core is reset
    // last, when the copy is complete.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("gustfold-core-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "ch12_model_work");
        fs::copy(GOOD / "ch12_model_work", dir / "ch12_model_work", fs::copy_options::recursive);
        core::testing::reset(dir);
    }
    // The core is pointed back at the common data before the folder goes, so it is not left with a
    // root that no longer exists.
    void TearDown() override {
        core::testing::reset(GOOD);
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& text) {
        files::write_file(dir / "ch12_model_work" / name, text);
    }
    std::string read(const std::string& name) { return files::read_file(dir / "ch12_model_work" / name); }
    // Replaces only the first occurrence. A missing pattern is a fatal failure, since otherwise
    // the test would go on with undamaged data; but the assertion returns from this helper only,
    // and the calling test continues.
    void edit(const std::string& name, const std::string& from, const std::string& to) {
        std::string text = read(name);
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        write(name, text);
    }
    fs::path dir;
};

// Runs f and returns the text of the E it throws; an exception of another type passes through to
// the caller. When nothing is thrown the result is empty, which would match an expected empty
// message, so the recorded failure is what makes such a test fail.
template <class E>
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected an error";
    return {};
}

// ---- number -------------------------------------------------------------------

TEST(number, accepts_inside_the_inclusive_bounds) {
    EXPECT_EQ(core::number(" 12 ", 0, 300, "Wind speed"), 12.0);
    EXPECT_EQ(core::number("300", 0, 300, "Wind speed"), 300.0);
    EXPECT_EQ(core::number("0", 0, 300, "Wind speed"), 0.0);
    EXPECT_EQ(core::number(1.5, 0.5, 2, "Air density"), 1.5);
}

TEST(number, range_messages_print_bounds_in_general_format) {
    // "nan", "inf" and the overflowing "1e999" count as numbers that are out of range, not as
    // malformed text. Bounds appear in their shortest form, so 300.0 prints as 300 and 0.25 keeps
    // its decimals.
    const struct {
        core::NumArg value;
        double low, high;
        const char* label;
        const char* message;
    } cases[] = {
        {"301", 0, 300, "Wind speed", "Wind speed: enter 0\u2013300."},
        {"nan", 0, 300, "Wind speed", "Wind speed: enter 0\u2013300."},
        {"inf", 0, 300, "Wind speed", "Wind speed: enter 0\u2013300."},
        {"1e999", 0, 300, "Wind speed", "Wind speed: enter 0\u2013300."},
        {0.0, 0.01, 3, "Assumed Cd", "Assumed Cd: enter 0.01\u20133."},
        {3.0, 0.25, 2, "Scale", "Scale: enter 0.25\u20132."},
        {"-1", 0.5, 2, "Air density", "Air density: enter 0.5\u20132."},
        {"500", 0, 400, "Relative speed", "Relative speed: enter 0\u2013400."},
        {"361", 0, 360, "Angle", "Angle: enter 0\u2013360."},
        {"101", 0, 100, "Animal speed", "Animal speed: enter 0\u2013100."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of<errors::InvalidValueError>([&] { core::number(c.value, c.low, c.high, c.label); }),
                  c.message);
    }
}

TEST(number, text_that_is_no_number_is_malformed) {
    for (const char* t : {"abc", "", "12 mph"})
        EXPECT_THROW(core::number(t, 0, 300, "Wind speed"), errors::MalformedDataError) << t;
}

// ---- wind ---------------------------------------------------------------------

TEST(wind, combines_ambient_wind_and_motion) {
    // The angle is relative to the animal's heading and absent when the speed is zero. With wind
    // from 0 at 10, walking at 10 towards 180 cancels it, while walking towards 0 doubles it to
    // 20. Wind from 90 on an animal heading 90 arrives at 0.
    const struct {
        double ambient, direction, walking, heading;
        double speed;
        std::optional<double> angle;
    } cases[] = {
        {10, 90, 0, 0, 10.0, 90.0},   {10, 270, 0, 0, 10.0, 270.0}, {0, 90, 0, 0, 0.0, std::nullopt},
        {10, 0, 10, 180, 0.0, std::nullopt}, {10, 0, 10, 0, 20.0, 0.0}, {10, 90, 0, 90, 10.0, 0.0},
    };
    for (const auto& c : cases) {
        core::Wind w = core::wind(c.ambient, c.direction, c.walking, c.heading);
        EXPECT_EQ(w.speed, c.speed) << c.ambient << " from " << c.direction;
        EXPECT_EQ(w.angle, c.angle) << c.ambient << " from " << c.direction;
    }
    core::Wind w = core::wind("15", 90, "3", 0);
    // The two motions are at right angles: 15² + 3² = 234, and the angle is atan2(15, 3), about
    // 78.69°.
    EXPECT_NEAR(w.speed, std::sqrt(234.0), 1e-12);
    EXPECT_NEAR(*w.angle, 78.69, 0.01);
}

TEST(wind, validates_wind_before_animal_speed) {
    // Both speeds are out of range, so the message shows which check runs first.
    EXPECT_EQ(message_of<errors::InvalidValueError>([] { core::wind("301", 0, "101", 0); }),
              "Wind speed: enter 0\u2013300.");
    EXPECT_EQ(message_of<errors::InvalidValueError>([] { core::wind("10", 0, "101", 0); }),
              "Animal speed: enter 0\u2013100.");
}

TEST(wind, fold_is_floored) {
    EXPECT_EQ(core::fold(-10, 360), 350);
    EXPECT_EQ(core::fold(370, 360), 10);
    // Adding 360 to -1e-20 rounds to exactly 360, so callers cannot assume that the result stays
    // below the divisor.
    EXPECT_EQ(core::fold(-1e-20, 360), 360.0) << "a tiny negative rounds up to the divisor";
    // A negative zero would compare equal to 0, so the sign bit has to be tested by itself.
    EXPECT_FALSE(std::signbit(core::fold(-360, 360)));
}

// ---- projection and preview ------------------------------------------------------

TEST_F(AnalysisCore, projection_interpolates_between_axes) {
    // AA's area is 1 + angle/100 on every axis.
    EXPECT_DOUBLE_EQ(core::projection("AA", 90), 1.9);
    // 92.5 lies midway between the axes at 90 (1.9) and 95 (1.95), which gives 1.925. Axes cover
    // only 0 to 175, so above 175 the second neighbour is the axis at 0.
    EXPECT_DOUBLE_EQ(core::projection("AA", 92.5), (1.9 + 1.95) / 2);
    EXPECT_DOUBLE_EQ(core::projection("AA", 177.5), (1.0 + 2.75) / 2) << "wraps from 175 to 0";
    EXPECT_EQ(core::projection("AA", 270), core::projection("AA", 90));
    EXPECT_EQ(core::projection("AA", 360), core::projection("AA", 0));
    EXPECT_EQ(core::projection("AA", -90), core::projection("AA", 90));
    EXPECT_THROW(core::projection("QQ", 0), errors::MissingKeyError);
    EXPECT_THROW(core::projection("AA", std::nan("")), errors::InvalidValueError);
}

TEST_F(AnalysisCore, preview_snaps_to_the_nearest_axis) {
    // Angles snap to the nearest 5°, with halves going up: 2.5 becomes 5, and 357.5 becomes 360
    // and hence 0. From 180 on, the image of the axis 180° lower is used mirrored, so 357.4 snaps
    // to 355 and shows the mask for 175. A negative angle is folded first: -2.5 is 357.5 and also
    // ends at 0.
    const struct {
        double angle;
        const char* png;
        bool mirror;
        int snapped;
    } cases[] = {
        {2.4999, "AA_000.png", false, 0}, {2.5, "AA_005.png", false, 5},  {180, "AA_000.png", true, 180},
        {357.4, "AA_175.png", true, 355}, {357.5, "AA_000.png", false, 0}, {-2.5, "AA_000.png", false, 0},
        {91, "AA_090.png", false, 90},
    };
    for (const auto& c : cases) {
        core::Preview p = core::preview("AA", c.angle);
        EXPECT_EQ(p.item->png(), c.png) << c.angle;
        EXPECT_EQ(p.mirror, c.mirror) << c.angle;
        EXPECT_EQ(p.snapped, c.snapped) << c.angle;
    }
}

// ---- calculate -------------------------------------------------------------------

TEST_F(AnalysisCore, result_has_its_keys_in_order) {
    Record r = core::calculate("AA", 15.0, 90.0, 1.225, 0.8, 1.0);
    // The order matters beyond the record itself: export_csv takes its columns from the keys of
    // the first row.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{
                            "code", "subject", "obj_path", "sha256_obj", "angle_deg", "relative_wind_mph",
                            "rho_kg_m3", "assumed_cd", "cd_low", "cd_high", "scale", "area_m2", "front_m2",
                            "broadside_m2", "dynamic_pressure_pa", "force_n", "force_low_n", "force_high_n",
                            "force_lbf", "withers_target_m", "dimensions_m", "raster_pixels", "method", "caution"}));
    EXPECT_EQ(r.at("subject").as_text(), "Alpha box");
    EXPECT_EQ(r.at("raster_pixels"), Value(1024));
    EXPECT_TRUE(r.at("raster_pixels").is_int());
    EXPECT_EQ(r.at("method").as_text(),
              "Orthographic triangle union; 5\u00b0 axes, linear interpolation; opaque hair cards; hypothetical Cd.");
}

TEST_F(AnalysisCore, force_values_follow_the_stated_grouping) {
    Record r = core::calculate("AA", "15", 90.0, "1.225", "0.8", "1", "0.6", "1.0");
    // The grouping is spelled out because the comparisons below are exact. At 15 mph q is about
    // 27.54 Pa, so with Cd 0.8 and 1.9 m² the force is about 41.9 N. Text arguments must give the
    // same bits as numbers.
    const double q = (0.5 * 1.225) * ((15 * core::MPS) * (15 * core::MPS));
    const double a = 1.9;
    EXPECT_EQ(r.at("dynamic_pressure_pa").as_double(), q);
    EXPECT_NEAR(q, 27.54, 0.005);
    EXPECT_EQ(r.at("area_m2").as_double(), a);
    EXPECT_EQ(r.at("force_n").as_double(), (q * 0.8) * a);
    EXPECT_EQ(r.at("force_low_n").as_double(), (q * 0.6) * a);
    EXPECT_EQ(r.at("force_high_n").as_double(), (q * 1.0) * a);
    EXPECT_EQ(r.at("force_lbf").as_double(), ((q * 0.8) * a) * core::N_TO_LBF);
    EXPECT_EQ(r.at("front_m2").as_double(), 1.0);
    EXPECT_EQ(r.at("broadside_m2").as_double(), 1.9);
}

TEST_F(AnalysisCore, scale_two_quadruples_areas_and_doubles_lengths) {
    Record one = core::calculate("AA", 20.0, 45.0, 1.225, 0.8, 1.0);
    Record two = core::calculate("AA", 20.0, 45.0, 1.225, 0.8, 2.0);
    // Areas grow with the square of the scale, and force is proportional to area, so both rise by
    // 2² = 4 while lengths only double.
    for (const char* k : {"area_m2", "front_m2", "broadside_m2", "force_n", "force_lbf"})
        EXPECT_DOUBLE_EQ(two.at(k).as_double(), 4 * one.at(k).as_double()) << k;
    EXPECT_EQ(two.at("withers_target_m").as_double(), 3.0);
    const Record& dims = two.at("dimensions_m").as_record();
    EXPECT_EQ(dims.keys(), (std::vector<std::string>{"x_length", "y_width", "z_height"}));
    EXPECT_EQ(dims.at("x_length").as_double(), 4.0);
}

TEST_F(AnalysisCore, calm_air_has_no_angle_and_no_force) {
    // Without an angle the area is none rather than 0, yet the forces are real zeros. The front
    // area does not depend on the wind and is still filled in.
    Record r = core::calculate("AA", 0.0, std::nullopt, 1.225, 0.8, 1.0);
    EXPECT_TRUE(r.at("angle_deg").is_none());
    EXPECT_TRUE(r.at("area_m2").is_none());
    for (const char* k : {"dynamic_pressure_pa", "force_n", "force_low_n", "force_high_n", "force_lbf"})
        EXPECT_EQ(r.at(k).as_double(), 0.0) << k;
    EXPECT_EQ(r.at("front_m2").as_double(), 1.0);
}

TEST_F(AnalysisCore, angle_is_stored_as_passed) {
    EXPECT_EQ(core::calculate("AA", 10.0, 360.0, 1.225, 0.8, 1.0).at("angle_deg").as_double(), 360.0);
}

TEST_F(AnalysisCore, validation_order_and_messages) {
    // The first, second and last calls break two rules each, so their messages also fix the order:
    // speed before density, density before Cd, and speed before the lookup of the code. In the
    // seventh, a low Cd of 0.9 is within its own bounds but above the assumed 0.8.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { core::calculate("AA", 500.0, 0.0, 5.0, 0.8, 1.0); }, "Relative speed: enter 0\u2013400."},
        {[] { core::calculate("AA", 10.0, 0.0, 5.0, 9.0, 1.0); }, "Air density: enter 0.5\u20132."},
        {[] { core::calculate("AA", 10.0, 0.0, 1.2, 9.0, 1.0); }, "Assumed Cd: enter 0.01\u20133."},
        {[] { core::calculate("AA", 10.0, 0.0, 1.2, 0.8, 0.1); }, "Scale: enter 0.25\u20132."},
        {[] { core::calculate("AA", 10.0, 0.0, 1.2, 0.8, 1.0, 0.0); }, "Low Cd: enter 0.01\u20133."},
        {[] { core::calculate("AA", 10.0, 0.0, 1.2, 0.8, 1.0, 0.6, 4.0); }, "High Cd: enter 0.01\u20133."},
        {[] { core::calculate("AA", 10.0, 0.0, 1.2, 0.8, 1.0, 0.9); },
         "Require low Cd \u2264 assumed Cd \u2264 high Cd."},
        {[] { core::calculate("QQ", 500.0, 0.0, 1.2, 0.8, 1.0); }, "Relative speed: enter 0\u2013400."},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of<errors::InvalidValueError>(c.call), c.message);
    EXPECT_EQ(message_of<errors::MissingKeyError>([] { core::calculate("QQ", 10.0, 0.0, 1.2, 0.8, 1.0); }), "'QQ'");
}

TEST_F(AnalysisCore, omitted_low_and_high_equal_cd) {
    Record r = core::calculate("BB", 30.0, 10.0, 1.225, 0.8, 1.0);
    EXPECT_EQ(r.at("cd_low").as_double(), 0.8);
    EXPECT_EQ(r.at("cd_high").as_double(), 0.8);
    EXPECT_EQ(r.at("force_low_n"), r.at("force_n"));
    EXPECT_EQ(r.at("force_high_n"), r.at("force_n"));
}

// ---- register and index ------------------------------------------------------------

TEST_F(AnalysisCore, register_order_and_locations) {
    ASSERT_EQ(core::MODELS().size(), 3u);
    EXPECT_EQ(core::MODELS()[2].id(), "Gamma \u00e9t\u00e9");
    EXPECT_EQ(core::BY_CODE().at("BB")->id(), "Beta box");
    EXPECT_EQ(core::WORK(), fs::weakly_canonical(GOOD) / "ch12_model_work");
    EXPECT_EQ(core::entry("AA").fields().at("source").as_text(), "test") << "unread fields are carried";
}

TEST_F(AnalysisCore, index_is_kept_after_it_passes) {
    // INDEX() only reports what is loaded and gives null before that; index() loads on first use
    // and then hands back the same object, which the address comparisons confirm.
    EXPECT_EQ(core::INDEX(), nullptr);
    const core::ProjectionIndex& first = core::index();
    EXPECT_EQ(&first, &core::index());
    EXPECT_EQ(core::INDEX(), &first);
    EXPECT_TRUE(first.has("ZZ")) << "extra models in the index are allowed";
}

TEST_F(ScratchData, register_failures_end_the_load) {
    const struct {
        std::string text;
        const char* kind;
    } cases[] = {
        {"not json", "MalformedDataError"},
        {"{\"modelz\": []}", "MissingKeyError"},
        {"{\"models\": [{\"id\": \"x\"}]}", "MissingKeyError"},
        {"{\"models\": {\"a\": 1}}", "TypeError"},
        {"[1, 2]", "TypeError"},
    };
    for (const auto& c : cases) {
        write("model_register.json", c.text);
        // Each case needs its own reset so that the register is read again from the text just
        // written.
        core::testing::reset(dir);
        try {
            core::MODELS();
            ADD_FAILURE() << c.text;
        } catch (const errors::Error& e) {
            EXPECT_STREQ(e.kind(), c.kind) << c.text;
        }
    }
    fs::remove(dir / "ch12_model_work" / "model_register.json");
    core::testing::reset(dir);
    EXPECT_THROW(core::MODELS(), errors::FileSystemError);
}

TEST_F(ScratchData, duplicate_codes_list_both_and_look_up_the_later) {
    // The list keeps both models, but the map holds one per code. Beta box, now also AA, comes
    // later in the register and replaces Alpha box there.
    edit("model_register.json", "\"code\": \"BB\"", "\"code\": \"AA\"");
    core::testing::reset(dir);
    EXPECT_EQ(core::MODELS().size(), 3u);
    EXPECT_EQ(core::BY_CODE().at("AA")->id(), "Beta box");
}

TEST_F(ScratchData, angles_written_as_floats_pass_and_180_fails) {
    std::string index = read("projection_index_full.json");
    edit("projection_index_full.json", "\n  0,\n  5,", "\n  0.0,\n  5.0,");
    EXPECT_NO_THROW(core::index());

    write("projection_index_full.json", index);
    // The first half loaded the index successfully and the core keeps it, so without this reset
    // the added 180 would go unnoticed.
    core::testing::reset(dir);
    edit("projection_index_full.json", "  175\n ]", "  175,\n  180\n ]");
    EXPECT_EQ(message_of<errors::ConsistencyCheckFailure>([] { core::index(); }), "");
}

TEST_F(ScratchData, a_failed_index_is_read_again_on_every_call) {
    edit("projection_index_full.json", std::string(64, 'b'), std::string(64, 'x'));
    // Three failing calls in a row show that neither the failure nor the rejected index is kept.
    // No reset follows, so the load after the repair succeeds only because index() reads the file
    // again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(message_of<errors::ConsistencyCheckFailure>([] { core::index(); }), "");
    EXPECT_EQ(core::INDEX(), nullptr);
    edit("projection_index_full.json", std::string(64, 'x'), std::string(64, 'b'));
    EXPECT_NO_THROW(core::index()) << "mended data loads without a restart";
}

TEST_F(ScratchData, index_failures_name_what_is_missing) {
    const struct {
        const char* from;
        const char* to;
        const char* message;
    } cases[] = {
        {"\"CC\": {", "\"CX\": {", "'CC'"},
        {"\"angles\"", "\"angels\"", "'angles'"},
        {"\"models\"", "\"modelz\"", "'models'"},
    };
    // Each case starts from the original text so that the edits do not pile up. No reset is needed
    // between them because a failed load is not kept.
    const std::string original = read("projection_index_full.json");
    for (const auto& c : cases) {
        write("projection_index_full.json", original);
        edit("projection_index_full.json", c.from, c.to);
        EXPECT_EQ(message_of<errors::MissingKeyError>([] { core::index(); }), c.message);
    }
    write("projection_index_full.json", "{\"angles\": [");
    EXPECT_THROW(core::index(), errors::MalformedDataError);
    fs::remove(dir / "ch12_model_work" / "projection_index_full.json");
    EXPECT_THROW(core::index(), errors::FileSystemError);
}

TEST_F(ScratchData, missing_axis_and_area_surface_at_use) {
    // index() does not look for every axis, so a renamed one shows up only when it is needed. 7°
    // interpolates between 5 and 10, and 6° snaps to 5, so both fail; 12° needs only 10 and 15.
    edit("projection_index_full.json", "\"5\": {\n     \"area_m2\": 1.05,", "\"5x\": {\n     \"area_m2\": 1.05,");
    EXPECT_NO_THROW(core::index());
    EXPECT_EQ(message_of<errors::MissingKeyError>([] { core::projection("AA", 7); }), "'5'");
    EXPECT_EQ(message_of<errors::MissingKeyError>([] { core::preview("AA", 6); }), "'5'");
    EXPECT_NO_THROW(core::projection("AA", 12));
}

TEST_F(ScratchData, unsafe_paths_from_data_files_are_refused) {
    // The mesh path must be relative and stay inside the program folder: the cases climb out at
    // once, start at the root, climb out midway, or are empty. The file is restored after each
    // case because the next edit has to find the original path.
    for (const char* obj : {"../outside.obj", "/etc/passwd", "ch12_model_work/../../x.obj", ""}) {
        std::string text = read("model_register.json");
        edit("model_register.json", "ch12_model_work/AA/aa.obj", obj);
        core::testing::reset(dir);
        EXPECT_THROW(core::mesh_file(core::entry("AA")), errors::InvalidValueError) << obj;
        write("model_register.json", text);
    }
    core::testing::reset(dir);
    EXPECT_EQ(core::mesh_file(core::entry("AA")), fs::weakly_canonical(dir) / "ch12_model_work/AA/aa.obj");

    // A mask must be a bare file name, so even a subfolder is refused. preview still returns the
    // item; the error comes only when mask_file builds the path.
    for (const char* png : {"../x.png", "sub/x.png", "..", ""}) {
        std::string text = read("projection_index_full.json");
        edit("projection_index_full.json", "AA_090.png", png);
        core::testing::reset(dir);
        EXPECT_THROW(core::mask_file(*core::preview("AA", 90).item), errors::InvalidValueError) << png;
        write("projection_index_full.json", text);
    }
    core::testing::reset(dir);
    EXPECT_EQ(core::mask_file(*core::preview("AA", 90).item).filename(), "AA_090.png");
}

// ---- export_csv --------------------------------------------------------------------

TEST_F(ScratchData, csv_export_writes_bom_header_and_crlf_rows) {
    fs::path out = dir / "rows.csv";
    core::export_csv(out, {});
    EXPECT_FALSE(fs::exists(out)) << "no rows, no file";

    Record r = core::calculate("AA", 15.0, 90.0, 1.225, 0.8, 1.0);
    core::export_csv(out, {r});
    const std::string text = files::read_file(out);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(text.substr(3, 18), "code,subject,obj_p");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The nested record becomes one field of text in braces, quoted because it contains commas.
    EXPECT_NE(text.find(",\"{'x_length': 2.0, 'y_width': 0.5, 'z_height': 1.5}\","), std::string::npos);
    EXPECT_NE(text.find("\r\nAA,Alpha box,ch12_model_work/AA/aa.obj,"), std::string::npos);
}

TEST_F(ScratchData, csv_export_stops_at_a_row_with_extra_keys) {
    fs::path out = dir / "rows.csv";
    // The first row fixes the columns. b lacks angle_deg and gets an empty field, as a none value
    // does, while c has two keys with no column and raises the error.
    Record a{{"code", "AA"}, {"angle_deg", Value()}};
    Record b{{"code", "BB"}};
    Record c{{"code", "CC"}, {"label", "x"}, {"zz", 1}};
    EXPECT_EQ(message_of<errors::InvalidValueError>([&] { core::export_csv(out, {a, b, c, a}); }),
              "A row has keys the first row lacks: 'label', 'zz'");
    // The rows before the failing one stay in the file, and the last a is never written. The
    // literal is split because the c of "code" is a hex digit and would otherwise be read as part
    // of the \xBF escape.
    EXPECT_EQ(files::read_file(out), "\xEF\xBB\xBF" "code,angle_deg\r\nAA,\r\nBB,\r\n");
    EXPECT_THROW(core::export_csv(dir / "no" / "such" / "x.csv", {a}), errors::FileSystemError);
}

}  // namespace

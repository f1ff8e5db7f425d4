/*
 * Computes the wind force on a model from a JSON register of models and a JSON index of projected
 * areas. Both files are read on first need and held in one per-process State, the index only after
 * its angles and mesh hashes agree with the register. `calculate` checks its inputs, finds the
 * model, blends the area between 5-degree axes and fills a record of fixed layout; `projection`
 * and `preview` draw on the same index. `use_base` must run before anything asks for a location.
 * The shared state has no lock, so first uses must not overlap.
 */
#include "analysis_core.h"

#include <cmath>
#include <limits>
#include <memory>
#include <unistd.h>

#include "errors.h"
#include "files.h"
#include "json_read.h"
#include "text_forms.h"
#include "writers.h"

namespace analysis_core {

namespace fs = std::filesystem;
using record::List;
using record::Record;
using record::Value;

namespace {

constexpr double DEG_TO_RAD = M_PI / 180.0;
constexpr double RAD_TO_DEG = 180.0 / M_PI;

fs::path program_folder() {
    std::error_code ec;
    // The link names the running program on Linux, so the folder does not depend on the working
    // directory.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw errors::FileSystemError("Cannot find the program file: " + ec.message());
    fs::path folder = fs::weakly_canonical(exe.parent_path(), ec);
    // If the folder cannot be resolved, its unresolved form still serves.
    return ec ? exe.parent_path() : folder;
}

// `by_code` points at elements of `models`, so `models` must not gain or lose entries once the map
// is filled.
struct Register {
    std::vector<ModelEntry> models;
    std::unordered_map<std::string, const ModelEntry*> by_code;
};

// Everything the module keeps per process. Locations are fixed on first use;
// the register is kept once it loaded and the index once it passed its checks,
// so a failure of either is raised again on the next use.
struct State {
    // Looked at only while `located` is false; a later change would have no effect on the paths.
    std::optional<fs::path> base_override;
    bool located = false;
    fs::path base;
    fs::path work;
    std::unique_ptr<Register> reg;
    std::unique_ptr<ProjectionIndex> index;
};

State& state() {
    // A local static is built on first use, so it does not depend on the order in which other
    // globals are set up.
    static State s;
    return s;
}

State& located_state() {
    State& s = state();
    if (!s.located) {
        if (s.base_override) {
            std::error_code ec;
            fs::path abs = fs::absolute(*s.base_override, ec);
            // The weak form also accepts a path whose last parts do not exist yet.
            fs::path canon = fs::weakly_canonical(abs, ec);
            s.base = ec ? abs : canon;
        } else {
            s.base = program_folder();
        }
        s.work = s.base / "ch12_model_work";
        // Set last, so that if `program_folder` throws, the next call tries again instead of using
        // empty paths.
        s.located = true;
    }
    return s;
}

std::unique_ptr<Register> load_register() {
    Value parsed = json_read::parse(files::read_file(register_file()));
    if (!parsed.is_record()) throw errors::TypeError("The model register must be a JSON object");
    const Value& models = parsed.as_record().at("models");
    if (!models.is_list()) throw errors::TypeError("'models' in the model register must be a list");
    auto reg = std::make_unique<Register>();
    reg->models.reserve(models.as_list().size());
    for (const Value& m : models.as_list()) {
        if (!m.is_record()) throw errors::TypeError("Each entry of 'models' must be a JSON object");
        reg->models.emplace_back(m.as_record());
    }
    // Done in a second pass, when the vector has stopped growing and the addresses are final. If a
    // code occurs twice, both entries stay in `models` but lookup finds the later one.
    for (const ModelEntry& e : reg->models) reg->by_code[e.code()] = &e;
    return reg;
}

const Register& the_register() {
    State& s = located_state();
    // The assignment happens only after a complete load, so a throw leaves `reg` null and the file
    // is read again next time.
    if (!s.reg) s.reg = load_register();
    return *s.reg;
}

// Hands out the pointer itself, so that `index` can fill it and `INDEX` can see whether it is
// filled.
std::unique_ptr<ProjectionIndex>& retained_index() { return located_state().index; }

// Marked as not returning, so functions such as `axis` can end with this call and need no return
// value.
[[noreturn]] void wrong_type(std::string_view what, std::string_view code, std::string_view wanted) {
    throw errors::TypeError(std::string(what) + " of model " + std::string(code) + " must be " + std::string(wanted));
}

double number_field(const Record& r, std::string_view key, std::string_view code) {
    const Value& v = r.at(key);
    if (!v.is_number()) wrong_type(key, code, "a number");
    return v.as_double();
}

std::array<double, 3> corner(const Record& r, std::string_view key, std::string_view code) {
    const Value& v = r.at(key);
    if (!v.is_list() || v.as_list().size() != 3) wrong_type(key, code, "a list of three numbers");
    std::array<double, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!v.as_list()[i].is_number()) wrong_type(key, code, "a list of three numbers");
        out[i] = v.as_list()[i].as_double();
    }
    return out;
}

// The reference points into `r` and is valid only as long as that record.
const std::string& text_field(const Record& r, std::string_view key, std::string_view what) {
    const Value& v = r.at(key);
    if (!v.is_text()) throw errors::TypeError(std::string(key) + " of " + std::string(what) + " must be text");
    return v.as_text();
}

// Length of (x, y) as the exactly-rounded-in-practice algorithm does: scale
// to [0.5, 1), square and sum with error terms, then one Newton correction.
double hypot2(double a, double b) {
    a = std::fabs(a);
    b = std::fabs(b);
    // Infinity is tested before NaN, because the length is infinite if either side is, even when
    // the other is not a number.
    if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    double max = std::max(a, b);
    if (max == 0.0) return 0.0;
    int max_e;
    // Only the exponent is needed. For 3 and 4 the larger side is 0.5 * 2^3, so the scale is 1/8
    // and the sides become 0.375 and 0.5.
    std::frexp(max, &max_e);
    // Below this exponent the scale would be 2^1024 or more and overflow, so tiny inputs are first
    // divided by the smallest normal double and the result is multiplied back.
    if (max_e < -1023) {
        constexpr double m = std::numeric_limits<double>::min();
        return m * hypot2(a / m, b / m);
    }
    const double scale = std::ldexp(1.0, -max_e);
    // The sum starts at 1, which is larger than either scaled square; that keeps the two-sum below
    // valid. The 1 is taken off again before the square root.
    double csum = 1.0, frac1 = 0.0, frac2 = 0.0;
    auto add_square = [&](double x) {
        const double hi = x * x;
        // The fused multiply-add yields exactly what rounding lost in `hi`. These losses gather in
        // `frac1`, those of the additions in `frac2`.
        const double lo = std::fma(x, x, -hi);
        const double s = csum + hi;  // |csum| >= |hi|, so the fast two-sum is exact
        const double s_lo = (csum - s) + hi;
        csum = s;
        frac1 += lo;
        frac2 += s_lo;
    };
    add_square(a * scale);
    add_square(b * scale);
    // For 3 and 4 this is the root of 0.140625 + 0.25, which is 0.625; divided by 1/8 it gives 5.
    double h = std::sqrt(csum - 1.0 + (frac1 + frac2));
    {
        // Takes h squared off the same running sum, again keeping the rounding errors, so that
        // what remains is the error of the squared length.
        const double hi = -h * h;
        const double lo = std::fma(-h, h, -hi);
        const double s = csum + hi;
        const double s_lo = (csum - s) + hi;
        csum = s;
        frac1 += lo;
        frac2 += s_lo;
    }
    const double x = csum - 1.0 + (frac1 + frac2);
    // One Newton step: the remaining error divided by 2h corrects the root.
    h += x / (2.0 * h);
    return h / scale;
}

// The index names its axes by plain whole degrees, so 5 is looked up as "5".
std::string axis_text(int degrees) { return std::to_string(degrees); }

}  // namespace

// ---- Locations ---------------------------------------------------------------

void use_base(const fs::path& base) {
    // Once paths have been handed out and files read from them, a new base would mix data from two
    // folders.
    if (state().located) throw std::logic_error("analysis_core::use_base called after first use");
    state().base_override = base;
}

namespace testing {
void reset(const fs::path& base) {
    // Destroys the register and the index, so references and pointers obtained from them earlier
    // must no longer be used.
    state() = State{};
    state().base_override = base;
}
}  // namespace testing

const fs::path& BASE() { return located_state().base; }
const fs::path& WORK() { return located_state().work; }
fs::path register_file() { return WORK() / "model_register.json"; }
fs::path index_file() { return WORK() / "projection_index_full.json"; }
fs::path mask_folder() { return WORK() / "projections"; }

// ---- Register ----------------------------------------------------------------

ModelEntry::ModelEntry(Record fields) : fields_(std::move(fields)) {
    // Only the code is checked when the register loads. Other fields are checked by their
    // accessors, so a flaw in one model does not stop the rest from being used.
    const Value& c = fields_.at("code");
    if (!c.is_text()) throw errors::TypeError("A model code in the register must be text");
    code_ = c.as_text();
}

const std::string& ModelEntry::id() const { return text_field(fields_, "id", "model " + code_); }
const std::string& ModelEntry::obj() const { return text_field(fields_, "obj", "model " + code_); }
const std::string& ModelEntry::sha256_obj() const { return text_field(fields_, "sha256_obj", "model " + code_); }
const std::string& ModelEntry::caution() const { return text_field(fields_, "caution", "model " + code_); }
double ModelEntry::withers_target_m() const { return number_field(fields_, "withers_target_m", code_); }

const std::vector<ModelEntry>& MODELS() { return the_register().models; }
const std::unordered_map<std::string, const ModelEntry*>& BY_CODE() { return the_register().by_code; }

const ModelEntry& entry(std::string_view code) {
    const auto& by = BY_CODE();
    auto it = by.find(std::string(code));
    // The error names the code that was asked for.
    if (it == by.end()) throw errors::MissingKeyError(code);
    return *it->second;
}

fs::path mesh_file(const ModelEntry& e) {
    const std::string& obj = e.obj();
    const fs::path p(obj);
    // An absolute path would replace the base when joined to it, and a NUL would cut the name
    // short where the system reads it.
    bool ok = !obj.empty() && obj.find('\0') == std::string::npos && p.is_relative() && !p.has_root_name();
    for (const auto& part : p)
        if (part == "..") ok = false;
    if (!ok)
        throw errors::InvalidValueError("Model " + e.code() +
                                        ": the mesh path must lie inside the program folder: " + obj);
    return BASE() / p;
}

// ---- Projection index ----------------------------------------------------------

ProjectionAxis::ProjectionAxis(std::string code, Record fields) : code_(std::move(code)), fields_(std::move(fields)) {
    // Reads the area ahead of time for speed. A missing or non-numeric one is tolerated here and
    // raised by `area_m2` when it is asked for.
    if (const Value* a = fields_.find("area_m2"); a && a->is_number()) area_ = a->as_double();
}

double ProjectionAxis::area_m2() const { return area_ ? *area_ : number_field(fields_, "area_m2", code_); }
double ProjectionAxis::projection_width_m() const { return number_field(fields_, "projection_width_m", code_); }
double ProjectionAxis::projection_height_m() const { return number_field(fields_, "projection_height_m", code_); }
const std::string& ProjectionAxis::png() const { return text_field(fields_, "png", "a projection of model " + code_); }

ModelGeometry::ModelGeometry(std::string code, Record fields) : code_(std::move(code)), fields_(std::move(fields)) {
    const Value* p = fields_.find("projections");
    if (!p) return;
    if (!p->is_record()) return;  // reported by axis() when it is used
    has_projections_ = true;
    // Slot i holds the axis at 5 * i degrees. A missing or malformed axis leaves its slot empty,
    // which `axis` turns into an error on use.
    for (int i = 0; i < AXIS_COUNT; ++i) {
        const Value* a = p->as_record().find(axis_text(5 * i));
        if (a && a->is_record()) axes_[static_cast<std::size_t>(i)].emplace(code_, a->as_record());
    }
}

const std::string& ModelGeometry::sha256_obj() const {
    return text_field(fields_, "sha256_obj", "the projection data of model " + code_);
}
std::array<double, 3> ModelGeometry::bounds_min_m() const { return corner(fields_, "bounds_min_m", code_); }
std::array<double, 3> ModelGeometry::bounds_max_m() const { return corner(fields_, "bounds_max_m", code_); }

const Record& ModelGeometry::bounding_dimensions_m() const {
    const Value& v = fields_.at("bounding_dimensions_m");
    if (!v.is_record()) wrong_type("bounding_dimensions_m", code_, "an object");
    return v.as_record();
}

const ProjectionAxis& ModelGeometry::axis(int degrees) const {
    const Value& p = fields_.at("projections");
    if (!has_projections_ || !p.is_record()) wrong_type("projections", code_, "an object");
    // The normal path: 35 degrees is slot 7. The range test keeps the array index within bounds.
    if (degrees >= 0 && degrees < 180 && degrees % 5 == 0) {
        const auto& a = axes_[static_cast<std::size_t>(degrees / 5)];
        if (a) return *a;
    }
    // Reached when there is no parsed axis; the raw record then decides whether the key is
    // reported as missing or as having the wrong type.
    const std::string key = axis_text(degrees);
    if (!p.as_record().contains(key)) throw errors::MissingKeyError(key);
    wrong_type("projection " + key, code_, "an object");
}

double ModelGeometry::area(int degrees) const {
    if (degrees >= 0 && degrees < 180 && degrees % 5 == 0) {
        const auto& a = axes_[static_cast<std::size_t>(degrees / 5)];
        // A shortcut past the checks in `axis` for the area lookups of `area_at`. Without a stored
        // area, the call below raises the precise error.
        if (a && a->area_) return *a->area_;
    }
    return axis(degrees).area_m2();
}

ProjectionIndex::ProjectionIndex(Record fields) : fields_(std::move(fields)) {
    // Malformed parts are passed over without a complaint; `geometry` explains them when such a
    // model is requested.
    if (const Value* m = fields_.find("models"); m && m->is_record())
        for (const auto& e : m->as_record())
            if (e.value.is_record()) models_.try_emplace(e.key, e.key, e.value.as_record());
}

const List& ProjectionIndex::angles() const {
    const Value& v = fields_.at("angles");
    if (!v.is_list()) throw errors::TypeError("'angles' of the projection index must be a list");
    return v.as_list();
}

const Value& ProjectionIndex::longest_axis_raster_pixels() const { return fields_.at("longest_axis_raster_pixels"); }

bool ProjectionIndex::has(std::string_view code) const { return models_.count(std::string(code)) > 0; }

const ModelGeometry& ProjectionIndex::geometry(std::string_view code) const {
    auto it = models_.find(std::string(code));
    if (it != models_.end()) return it->second;
    // The lookup has failed by now, and the raw fields are consulted only to choose between a
    // missing model and one of the wrong type.
    const Value& m = fields_.at("models");
    if (!m.is_record()) throw errors::TypeError("'models' of the projection index must be an object");
    if (!m.as_record().contains(code)) throw errors::MissingKeyError(code);
    throw errors::TypeError("The projection data of model " + std::string(code) + " must be an object");
}

const ProjectionIndex& index() {
    auto& retained = retained_index();
    if (retained) return *retained;
    Value parsed = json_read::parse(files::read_file(index_file()));
    if (!parsed.is_record()) throw errors::TypeError("The projection index must be a JSON object");
    // Held locally until the checks are passed, so a rejected index is never seen by other callers
    // and the next call reads the file again.
    auto candidate = std::make_unique<ProjectionIndex>(std::move(parsed.as_record()));

    const Value& angles = candidate->fields().at("angles");
    bool angles_ok = angles.is_list() && angles.as_list().size() == AXIS_COUNT;
    for (int i = 0; angles_ok && i < AXIS_COUNT; ++i) {
        const Value& a = angles.as_list()[static_cast<std::size_t>(i)];
        // Exact comparison is sound here, since small multiples of 5 are represented exactly in a
        // double.
        angles_ok = a.is_number() && a.as_double() == 5.0 * i;
    }
    if (!angles_ok) throw errors::ConsistencyCheckFailure();

    // Each model in the register must be in the index with the same mesh hash, so that areas
    // belong to the mesh they were made from. Models found only in the index are not looked at.
    for (const ModelEntry& e : MODELS()) {
        const ModelGeometry& g = candidate->geometry(e.code());
        const Value& want = e.fields().at("sha256_obj");
        if (!(g.fields().at("sha256_obj") == want)) throw errors::ConsistencyCheckFailure();
    }
    retained = std::move(candidate);
    return *retained;
}

// Does not load anything: null until a call of `index` has succeeded.
const ProjectionIndex* INDEX() { return retained_index().get(); }

fs::path mask_file(const ProjectionAxis& axis) {
    const std::string& png = axis.png();
    // The name must be a single path component, because it is joined directly to the mask folder.
    const bool ok = !png.empty() && png != "." && png != ".." && png.find('/') == std::string::npos &&
                    png.find('\0') == std::string::npos;
    if (!ok)
        throw errors::InvalidValueError("Model " + axis.code() +
                                        ": a mask image must be a plain file name in the mask folder: " + png);
    return mask_folder() / png;
}

// ---- Numbers -------------------------------------------------------------------

std::string range_message(std::string_view label, double low, double high) {
    return std::string(label) + ": enter " + text_forms::general(low) + "\u2013" + text_forms::general(high) + ".";
}

double number(const NumArg& value, double low, double high, std::string_view label) {
    // Holds either a double or typed text; text is converted first, then both pass the same test.
    double x = std::holds_alternative<double>(value.v) ? std::get<double>(value.v)
                                                       : text_forms::to_number(std::get<std::string>(value.v));
    // Both limits are included, and NaN and infinities are refused.
    if (std::isfinite(x) && low <= x && x <= high) return x;
    throw errors::InvalidValueError(range_message(label, low, high));
}

// ---- Wind, area, force ---------------------------------------------------------

double fold(double x, double m) {
    // Angles mostly arrive already in range; these shortcuts give exactly
    // what fmod gives (the subtraction is exact for m <= x < 2m).
    if (m > 0) {
        // Adding 0.0 turns a negative zero, which passes the test, into a positive one.
        if (x >= 0 && x < m) return x + 0.0;
        if (x >= m && x < 2 * m) return x - m;
    }
    double r = std::fmod(x, m);
    if (r != 0.0) {
        // fmod takes the sign of `x`, while the result should have the sign of `m`: for -30 and
        // 180 the remainder -30 becomes 150.
        if ((m < 0) != (r < 0)) r += m;
    } else {
        // A zero remainder also takes its sign from `m`.
        r = std::copysign(0.0, m);
    }
    return r;
}

Wind wind(const NumArg& ambient_in, double direction, const NumArg& walking_in, double heading) {
    const double ambient = number(ambient_in, 0, 300, "Wind speed");
    const double walking = number(walking_in, 0, 100, "Animal speed");
    const double d = direction * DEG_TO_RAD;
    const double h = heading * DEG_TO_RAD;
    // Angles are bearings, clockwise from north, hence sine for east and cosine for north. The two
    // speeds add up when direction equals heading: 10 and 3 give 13 at a relative angle of 0.
    const double east = ambient * std::sin(d) + walking * std::sin(h);
    const double north = ambient * std::cos(d) + walking * std::cos(h);
    const double speed = hypot2(east, north);
    // With practically no relative wind the direction means nothing, so the angle is left out and
    // the speed set to exactly 0.
    if (speed < 1e-9) return {0.0, std::nullopt};
    // The bearing is made relative to the heading: wind from 90 with a heading of 30 and no
    // walking speed gives 60.
    return {speed, fold(std::atan2(east, north) * RAD_TO_DEG - heading, 360.0)};
}

namespace {

void require_finite_angle(double a) {
    // Called after `fold`, which turns an infinite angle into NaN, so one test covers both.
    if (!std::isfinite(a)) throw errors::InvalidValueError("Angle: enter a finite number of degrees.");
}

// Area at scale 1 from an already looked-up geometry.
double area_at(const ModelGeometry& g, double angle) {
    const double a = fold(angle, 180.0);
    // Must precede the conversion to int below, which is undefined for NaN.
    require_finite_angle(a);
    // An angle of 187 folds to 7, which lies between axes 5 and 10 with f = 0.4, so the area is
    // 0.6 of the first plus 0.4 of the second.
    const int lo = 5 * static_cast<int>(std::floor(a / 5));
    // Past the last axis the neighbour is 0 again: 178 blends 175 and 0, as the outline seen from
    // the opposite side has the same area.
    const int hi = (lo + 5) % 180;
    const double f = (a - lo) / 5;
    const double area_lo = g.area(lo);
    // Both axes are read even when `f` is 0, so both must be present in the index.
    return area_lo * (1 - f) + g.area(hi) * f;
}

}  // namespace

double projection(std::string_view code, double angle) { return area_at(index().geometry(code), angle); }

Preview preview(std::string_view code, double angle) {
    const double folded = fold(angle, 360.0);
    require_finite_angle(folded);
    // Adding 2.5 before the floor picks the nearest axis: 182.4 becomes 180, and 358 becomes 360.
    int s = 5 * static_cast<int>(std::floor((folded + 2.5) / 5));
    // Brings 360 back to 0.
    s = ((s % 360) + 360) % 360;
    const ProjectionAxis& item = index().geometry(code).axis(s % 180);
    // Only half a turn is stored, so 180 and above use the axis 180 degrees lower, with the flag
    // set to say so. The pointer refers into the retained index and must not outlive it.
    return {&item, s >= 180, s};
}

namespace {

// Positions of the result's fields; the layout is fixed.
enum Field : std::size_t {
    // These positions index the record directly and must stay in step with FIELD_NAMES.
    F_CODE, F_SUBJECT, F_OBJ_PATH, F_SHA256, F_ANGLE, F_SPEED, F_RHO, F_CD, F_LOW, F_HIGH, F_SCALE, F_AREA,
    F_FRONT, F_BROADSIDE, F_Q, F_FORCE, F_FORCE_LOW, F_FORCE_HIGH, F_FORCE_LBF, F_WITHERS, F_DIMS, F_RASTER,
    F_METHOD, F_CAUTION, FIELD_COUNT
};

// The size is fixed by FIELD_COUNT, so a forgotten name would leave a null pointer at the end
// instead of failing to compile.
const char* const FIELD_NAMES[FIELD_COUNT] = {
    "code", "subject", "obj_path", "sha256_obj", "angle_deg", "relative_wind_mph", "rho_kg_m3", "assumed_cd",
    "cd_low", "cd_high", "scale", "area_m2", "front_m2", "broadside_m2", "dynamic_pressure_pa", "force_n",
    "force_low_n", "force_high_n", "force_lbf", "withers_target_m", "dimensions_m", "raster_pixels", "method",
    "caution"};

}  // namespace

const record::Record* ModelEntry::result_template() const {
    // Built once per model and then copied by `calculate`, which saves setting up the constant
    // fields each time.
    if (result_template_) return &*result_template_;
    if (template_failed_) return nullptr;
    const Value* id = fields_.find("id");
    const Value* obj = fields_.find("obj");
    const Value* sha = fields_.find("sha256_obj");
    const Value* caution = fields_.find("caution");
    const Value* withers = fields_.find("withers_target_m");
    // With any of these fields unusable there is no template. The failure is remembered, and
    // `calculate` builds the record step by step so that the right error comes up.
    if (!id || !obj || !sha || !caution || !withers || !withers->is_number()) {
        template_failed_ = true;
        return nullptr;
    }
    Record t;
    t.reserve(FIELD_COUNT);
    // Each field is created now, in order, so that values can later be set by position.
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) t.append(FIELD_NAMES[i], Value());
    t[F_CODE].value = code_;
    t[F_SUBJECT].value = *id;
    t[F_OBJ_PATH].value = *obj;
    t[F_SHA256].value = *sha;
    t[F_METHOD].value = METHOD;
    t[F_CAUTION].value = *caution;
    result_template_ = std::move(t);
    return &*result_template_;
}

record::Record calculate(std::string_view code, const NumArg& speed_in, std::optional<double> angle,
                         const NumArg& rho_in, const NumArg& cd_in, const NumArg& scale_in,
                         const std::optional<NumArg>& low_in, const std::optional<NumArg>& high_in) {
    // Inputs are checked in this order, so the first bad one is the one reported, before the
    // register or index is touched.
    const double speed = number(speed_in, 0, 400, "Relative speed");
    const double rho = number(rho_in, 0.5, 2, "Air density");
    const double cd = number(cd_in, 0.01, 3, "Assumed Cd");
    const double scale = number(scale_in, 0.25, 2, "Scale");
    // A bound that is not given becomes the assumed Cd, so with both absent the low and high
    // forces equal the main one.
    const double low = number(low_in ? *low_in : NumArg(cd), 0.01, 3, "Low Cd");
    const double high = number(high_in ? *high_in : NumArg(cd), 0.01, 3, "High Cd");
    if (!(low <= cd && cd <= high))
        throw errors::InvalidValueError("Require low Cd \u2264 assumed Cd \u2264 high Cd.");

    // An unknown code fails here, before the index has to be loaded.
    const ModelEntry& e = entry(code);
    const ProjectionIndex& idx = index();
    const ModelGeometry& geometry = idx.geometry(code);
    const double s2 = scale * scale;
    // Without an angle the forces use the area at 0 degrees, while the result's angle and area
    // fields are left as none.
    const double a = area_at(geometry, angle ? *angle : 0.0) * s2;
    const double v = speed * MPS;
    const double q = (0.5 * rho) * (v * v);

    // Fields in result order, so that of several missing data items the
    // first in that order is the one reported.
    const Record* tmpl = e.result_template();
    Record r;
    if (tmpl) {
        // A copy, so that filling in this result does not change the model's template.
        r = *tmpl;
    } else {
        const Record& f = e.fields();
        r.reserve(FIELD_COUNT);
        r.append(FIELD_NAMES[F_CODE], std::string(code));
        r.append(FIELD_NAMES[F_SUBJECT], f.at("id"));
        r.append(FIELD_NAMES[F_OBJ_PATH], f.at("obj"));
        r.append(FIELD_NAMES[F_SHA256], f.at("sha256_obj"));
        // Empty places for the rest, so that the positions used below exist on this path too.
        for (std::size_t i = F_ANGLE; i < FIELD_COUNT; ++i) r.append(FIELD_NAMES[i], Value());
    }
    r[F_ANGLE].value = angle ? Value(*angle) : Value();
    r[F_SPEED].value.v = speed;
    r[F_RHO].value.v = rho;
    r[F_CD].value.v = cd;
    r[F_LOW].value.v = low;
    r[F_HIGH].value.v = high;
    r[F_SCALE].value.v = scale;
    r[F_AREA].value = angle ? Value(a) : Value();
    // Front and broadside are the fixed views at 0 and 90 degrees, whatever the wind angle. Areas
    // grow with the square of the scale, so a scale of 2 gives four times the area.
    r[F_FRONT].value.v = area_at(geometry, 0) * s2;
    r[F_BROADSIDE].value.v = area_at(geometry, 90) * s2;
    r[F_Q].value.v = q;
    // The brackets fix the order of multiplication; regrouping could change the last bit of the
    // result.
    r[F_FORCE].value.v = (q * cd) * a;
    r[F_FORCE_LOW].value.v = (q * low) * a;
    r[F_FORCE_HIGH].value.v = (q * high) * a;
    r[F_FORCE_LBF].value.v = ((q * cd) * a) * N_TO_LBF;
    // Lengths grow with the scale itself, not its square; the dimensions below follow the same
    // rule.
    r[F_WITHERS].value.v = e.withers_target_m() * scale;
    Record dims;
    const Record& bd = geometry.bounding_dimensions_m();
    dims.reserve(bd.size());
    for (const auto& d : bd) {
        if (!d.value.is_number()) wrong_type("bounding_dimensions_m", code, "an object of numbers");
        dims.append(d.key, d.value.as_double() * scale);
    }
    r[F_DIMS].value = std::move(dims);
    r[F_RASTER].value = idx.longest_axis_raster_pixels();
    if (!tmpl) {
        r[F_METHOD].value = METHOD;
        // Left until now so that a missing withers height or dimension, which comes earlier in the
        // record, is reported first.
        r[F_CAUTION].value = e.fields().at("caution");
    }
    return r;
}

record::Record calculate(std::string_view code, const ForceInputs& in) {
    // The range is passed as given here, so the fallback to the assumed Cd does not apply.
    return calculate(code, in.speed, in.angle, in.rho, in.cd, in.scale, NumArg(in.low), NumArg(in.high));
}

void export_csv(const fs::path& path, const std::vector<Record>& rows) {
    // With no rows there is no header to take, and no file is written or replaced.
    if (rows.empty()) return;
    // The first row alone sets the columns and their order.
    const std::vector<std::string> header = rows.front().keys();
    std::string out(writers::UTF8_BOM);
    out += writers::csv_line(header);
    for (const Record& row : rows) {
        std::string extra;
        for (const auto& e : row) {
            bool known = false;
            for (const auto& h : header) known = known || h == e.key;
            // Gathers the names of all unknown keys in this row, so that one message lists them
            // together.
            if (!known) extra += (extra.empty() ? "'" : ", '") + e.key + "'";
        }
        if (!extra.empty()) {
            // What was written so far stays, as a partial export the user can see.
            files::write_file(path, out);
            throw errors::InvalidValueError("A row has keys the first row lacks: " + extra);
        }
        std::vector<std::string> cells;
        cells.reserve(header.size());
        for (const auto& h : header) {
            const Value* v = row.find(h);
            // A key that this row lacks gives an empty cell; only surplus keys are an error.
            cells.push_back(v ? writers::csv_text(*v) : std::string());
        }
        out += writers::csv_line(cells);
    }
    // The text is assembled in memory and written in one go once all rows have passed.
    files::write_file(path, out);
}

}  // namespace analysis_core

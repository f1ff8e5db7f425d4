#pragma once
// The analysis core: where the data lives, the model register, the
// projection index, validation of typed numbers, the relative wind, the
// projected area and the force result. Everything here is a pure function of
// its arguments and the two data files; nothing here draws or knows a window.
//
// The register is read once per process on first use; the projection index on
// first demand, and it is kept only after it passes its checks.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "record.h"

namespace analysis_core {

inline constexpr double MPS = 0.44704;            // metres per second in one mph
inline constexpr double N_TO_LBF = 0.2248089431;  // pounds-force in one newton
inline constexpr double M2_TO_FT2 = 10.7639;
inline constexpr double M_TO_FT = 3.280839895;
inline constexpr double FT_TO_M = 0.3048;

inline constexpr const char* METHOD =
    "Orthographic triangle union; 5\u00b0 axes, linear interpolation; opaque hair cards; hypothetical Cd.";

// ---- Locations ---------------------------------------------------------------

// Points the module at another program folder (tests, tools). Must be called
// before the first use of anything below; afterwards it throws.
void use_base(const std::filesystem::path& base);

namespace testing {
// Forgets the locations, the register and the index, and points the module at
// `base`: lets one test process try several data folders. Never used by the
// program itself.
void reset(const std::filesystem::path& base);
}  // namespace testing

// The folder holding the program file, absolute, links resolved.
const std::filesystem::path& BASE();
// BASE / "ch12_model_work".
const std::filesystem::path& WORK();
std::filesystem::path register_file();
std::filesystem::path index_file();
std::filesystem::path mask_folder();

// ---- Register ----------------------------------------------------------------

// One register entry. Fields the program reads are checked when read, so a
// hand-edited register fails at the use that needs the field, with a
// missing-key or type error; unread fields are carried along.
class ModelEntry {
public:
    explicit ModelEntry(record::Record fields);

    const std::string& code() const { return code_; }
    const std::string& id() const;
    const std::string& obj() const;
    const std::string& sha256_obj() const;
    double withers_target_m() const;
    const std::string& caution() const;
    const record::Record& fields() const { return fields_; }

    // The force result's layout with this model's constant fields filled in,
    // made on first use; nullptr when the entry lacks one of them, so that the
    // full path reports the missing field at its place in the result.
    const record::Record* result_template() const;

private:
    record::Record fields_;
    std::string code_;
    // The constant part of this model's force result, made on first use.
    mutable std::optional<record::Record> result_template_;
    mutable bool template_failed_ = false;
};

// Entries in register file order (the order of every animal list).
const std::vector<ModelEntry>& MODELS();
// Code -> entry; with a repeated code the later entry wins.
const std::unordered_map<std::string, const ModelEntry*>& BY_CODE();
// BY_CODE()[code], or errors::MissingKeyError naming the code.
const ModelEntry& entry(std::string_view code);

// The mesh file of an entry: BASE / obj, accepted only as a relative path
// below BASE (no absolute path, no ".." step); otherwise an invalid-value
// error naming the model.
std::filesystem::path mesh_file(const ModelEntry& entry);

// ---- Projection index ----------------------------------------------------------

inline constexpr int AXIS_COUNT = 36;  // 0, 5, ..., 175

// One model seen along one tabulated axis. Accessors throw a missing-key or
// type error when the index lacks the field or holds another kind of value.
class ProjectionAxis {
public:
    ProjectionAxis(std::string code, record::Record fields);
    double area_m2() const;
    double projection_width_m() const;
    double projection_height_m() const;
    const std::string& png() const;
    const std::string& code() const { return code_; }
    const record::Record& fields() const { return fields_; }

private:
    friend class ModelGeometry;
    std::string code_;
    record::Record fields_;
    std::optional<double> area_;  // cached when present and numeric
};

class ModelGeometry {
public:
    ModelGeometry(std::string code, record::Record fields);
    const std::string& sha256_obj() const;
    std::array<double, 3> bounds_min_m() const;
    std::array<double, 3> bounds_max_m() const;
    // Entries in file order (x_length, y_width, z_height); values are numbers.
    const record::Record& bounding_dimensions_m() const;
    // The axis of `degrees` (0, 5, ..., 175); a missing one throws a
    // missing-key error naming its key ("'5'").
    const ProjectionAxis& axis(int degrees) const;
    // Area at scale 1 of a tabulated axis, with the same errors as axis().
    double area(int degrees) const;
    const record::Record& fields() const { return fields_; }

private:
    std::string code_;
    record::Record fields_;
    bool has_projections_ = false;
    std::array<std::optional<ProjectionAxis>, AXIS_COUNT> axes_;
};

class ProjectionIndex {
public:
    explicit ProjectionIndex(record::Record fields);
    const record::List& angles() const;
    // Passed through unchanged to raster_pixels of a result (an integer in
    // well-formed data).
    const record::Value& longest_axis_raster_pixels() const;
    // The geometry of `code`; errors::MissingKeyError naming the code.
    const ModelGeometry& geometry(std::string_view code) const;
    bool has(std::string_view code) const;
    const record::Record& fields() const { return fields_; }

private:
    record::Record fields_;
    std::unordered_map<std::string, ModelGeometry> models_;
};

// The retained index, loading and checking it first. Every failure is
// raised again on the next call, which reads the file anew.
const ProjectionIndex& index();
// The retained index, or nullptr before a successful index().
const ProjectionIndex* INDEX();

// The mask image file of an axis: mask_folder() / png, accepted only as a
// plain file name; otherwise an invalid-value error naming the model.
std::filesystem::path mask_file(const ProjectionAxis& axis);

// ---- Numbers -------------------------------------------------------------------

// A typed text or a number, as `number` accepts.
struct NumArg {
    std::variant<double, std::string> v;
    NumArg(double d) : v(d) {}
    NumArg(int i) : v(static_cast<double>(i)) {}
    NumArg(std::string s) : v(std::move(s)) {}
    NumArg(std::string_view s) : v(std::string(s)) {}
    NumArg(const char* s) : v(std::string(s)) {}
};

// Converts and range-checks one input. A text that is no number raises a
// malformed-data error; a value that is not finite or outside [low, high]
// raises "<label>: enter <low>–<high>." as an invalid-value error.
double number(const NumArg& value, double low, double high, std::string_view label);

// The range message of `number`, for callers that check ranges themselves.
std::string range_message(std::string_view label, double low, double high);

// ---- Wind, area, force ---------------------------------------------------------

struct Wind {
    double speed;                 // mph
    std::optional<double> angle;  // degrees clockwise from the nose; none in calm air
    friend bool operator==(const Wind&, const Wind&) = default;
};

// Floored modulo of doubles: the result takes the sign of the divisor, +0 for zero.
double fold(double x, double m);

// Relative wind from the ambient wind (speed, bearing it comes from) and the
// animal's own motion (speed, heading it moves toward).
Wind wind(const NumArg& ambient, double direction, const NumArg& walking = 0.0, double heading = 0.0);

// Projected area in m² at scale 1 for any incoming angle (folded first).
double projection(std::string_view code, double angle);

struct Preview {
    const ProjectionAxis* item;  // the index's own record; valid while the index lives
    bool mirror;                 // mirror the axis mask left to right
    int snapped;                 // 0, 5, ..., 355
};
// The nearest tabulated axis for silhouette pictures.
Preview preview(std::string_view code, double angle);

// The seven calculation inputs, in the order every request carries them.
struct ForceInputs {
    double speed = 0.0;           // relative wind, mph
    std::optional<double> angle;  // none in calm air
    double rho = 1.225;
    double cd = 0.8;
    double scale = 1.0;
    double low = 0.8;
    double high = 0.8;
    friend bool operator==(const ForceInputs&, const ForceInputs&) = default;
};

// Validates the inputs and returns the 24-key force result record.
record::Record calculate(std::string_view code, const NumArg& speed, std::optional<double> angle,
                         const NumArg& rho, const NumArg& cd, const NumArg& scale,
                         const std::optional<NumArg>& low = std::nullopt,
                         const std::optional<NumArg>& high = std::nullopt);
record::Record calculate(std::string_view code, const ForceInputs& in);

// Writes result records as a CSV file (nothing at all for an empty list).
void export_csv(const std::filesystem::path& path, const std::vector<record::Record>& rows);

}  // namespace analysis_core

// The numbers behind each chart kind. Every value is a real result of the
// analysis core: areas from `projection`, bar forces from `calculate`, and the
// swept curves from the same physics, each product and quotient evaluated
// left to right in doubles as written, which fixes the last bit of every point.

#include <algorithm>
#include <optional>
#include <string>

#include "analysis_core.h"
#include "chart_image.h"
#include "errors.h"

namespace chart_image {

namespace {

using record::List;
using record::Record;
using record::Value;

using analysis_core::MPS;

// The pointers refer into the request's own lists, so an Entry must not outlive the request. The
// values are not type-checked until used, so each kind complains only about inputs it reads.
struct Entry {
    std::string code;
    const Value* speed;
    const Value* angle;
    const Value* rho;
    const Value* cd;
    const Value* scale;
    const Value* low;
    const Value* high;
};

// One item of `entries`: [code, [speed, angle, rho, cd, scale, low, high]].
Entry read_entry(const Value& item, std::size_t position) {
    // Positions count from 1 in messages.
    const std::string where = "Chart entry " + std::to_string(position + 1);
    if (!item.is_list() || item.as_list().size() != 2)
        throw errors::TypeError(where + " must be a model code and its seven calculation inputs");
    const List& pair = item.as_list();
    if (!pair[0].is_text()) throw errors::TypeError(where + ": the model code must be text");
    if (!pair[1].is_list() || pair[1].as_list().size() != 7)
        throw errors::TypeError(where + " must hold seven calculation inputs");
    const List& in = pair[1].as_list();
    return {pair[0].as_text(), &in[0], &in[1], &in[2], &in[3], &in[4], &in[5], &in[6]};
}

double num(const Value& v, const char* name) {
    if (!v.is_number()) throw errors::TypeError(std::string("Chart input ") + name + " must be a number");
    return v.as_double();
}

// Bar forces go through `calculate`, which validates typed texts as well.
analysis_core::NumArg arg(const Value& v, const char* name) {
    // Text is passed on unconverted; `analysis_core::number` turns it into a value and checks the
    // range. The swept kinds call `num` directly and so refuse text.
    if (v.is_text()) return analysis_core::NumArg(v.as_text());
    return analysis_core::NumArg(num(v, name));
}

std::optional<analysis_core::NumArg> optional_arg(const Value& v, const char* name) {
    // Absent stays absent, and `calculate` then puts the assumed Cd in its place.
    if (v.is_none()) return std::nullopt;
    return arg(v, name);
}

std::optional<double> angle_of(const Value& v) {
    if (v.is_none()) return std::nullopt;
    return num(v, "angle");
}

// Builds a series row with its keys in a fixed order. An empty Value for `lo` and `hi` means the
// row has no range.
Record row(std::string label, List x, List y, Value lo, Value hi) {
    Record r;
    r.reserve(5);
    r.append("label", std::move(label));
    r.append("x", std::move(x));
    r.append("y", std::move(y));
    r.append("lo", std::move(lo));
    r.append("hi", std::move(hi));
    return r;
}

// A bar is a row of one point whose x is its index. Only the three force keys are read, so a
// captured record serves as well as a result of `calculate`.
Record bar_row(const Record& result, std::string label, std::size_t i) {
    return row(std::move(label), List{Value(static_cast<double>(i))}, List{Value(result.at("force_n").as_double())},
               List{Value(result.at("force_low_n").as_double())},
               List{Value(result.at("force_high_n").as_double())});
}

// The shown name is the register's id, not the code. The reference points into the register; an
// unknown code throws.
const std::string& display_name(const std::string& code) { return analysis_core::entry(code).id(); }

}  // namespace

std::vector<Record> series(const Record& spec) {
    const std::string& kind = spec.at("kind").as_text();
    std::vector<Record> rows;

    if (kind == "Captured conditions") {
        const List& snapshots = spec.at("snapshots").as_list();
        rows.reserve(snapshots.size());
        for (std::size_t i = 0; i < snapshots.size(); ++i) {
            const Record& s = snapshots[i].as_record();
            // The position keeps several captures of one model apart, as in "code / 1" and "code /
            // 2".
            rows.push_back(bar_row(s, s.at("code").as_text() + " / " + std::to_string(i + 1), i));
        }
        return rows;
    }

    const List& entries = spec.at("entries").as_list();
    rows.reserve(entries.size());

    if (kind == "Compare forces") {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry e = read_entry(entries[i], i);
            // Uses each entry's full inputs, including text numbers, and takes the label from the
            // result rather than from the request.
            const Record r = analysis_core::calculate(e.code, arg(*e.speed, "speed"), angle_of(*e.angle),
                                                      arg(*e.rho, "rho"), arg(*e.cd, "cd"),
                                                      arg(*e.scale, "scale"), optional_arg(*e.low, "low"),
                                                      optional_arg(*e.high, "high"));
            rows.push_back(bar_row(r, r.at("code").as_text(), i));
        }
        return rows;
    }

    for (std::size_t n = 0; n < entries.size(); ++n) {
        const Entry e = read_entry(entries[n], n);
        const double speed = num(*e.speed, "speed");
        const std::optional<double> angle = angle_of(*e.angle);
        const double rho = num(*e.rho, "rho");
        const double scale = num(*e.scale, "scale");
        // Cd and its range are read only by the kinds that use them; a range
        // bound left as none stands for the assumed Cd, as in `calculate`.
        const auto cd = [&] { return num(*e.cd, "cd"); };
        // Kept lazy so that Cd is required only where a bound falls back to it.
        const auto bound = [&](const Value* v, const char* name) { return v->is_none() ? cd() : num(*v, name); };

        // The entry's own area and pressure come first, whatever the kind.
        const double a0 = analysis_core::projection(e.code, angle && *angle != 0 ? *angle : 0.0);
        const double scale2 = scale * scale;
        const double area = a0 * scale2;
        const double v = speed * MPS;
        const double q = 0.5 * rho * (v * v);

        List x, y, lo, hi;
        if (kind == "Force vs wind speed") {
            // The curve reaches at least 60, or the entry's own speed if higher: 121 points in
            // steps of 0.5 for a speed of 30, and of 0.75 for a speed of 90.
            const double top = std::max(60.0, speed);
            const double c = cd(), low = bound(e.low, "low"), high = bound(e.high, "high");
            x.reserve(121), y.reserve(121), lo.reserve(121), hi.reserve(121);
            for (int i = 0; i <= 120; ++i) {
                const double s = (top * i) / 120;
                const double w = s * MPS;
                const double b = 0.5 * rho * (w * w) * area;
                x.emplace_back(s);
                y.emplace_back(b * c);
                lo.emplace_back(b * low);
                hi.emplace_back(b * high);
            }
        } else if (kind == "Area vs wind direction" || kind == "Polar projected area") {
            x.reserve(73), y.reserve(73);
            // Multiples of 5 fall on the index's own axes, so no blending between axes alters
            // these values. The point at 360 repeats the one at 0 and closes the polar curve.
            for (int deg = 0; deg <= 360; deg += 5) {
                x.emplace_back(static_cast<double>(deg));
                y.emplace_back(analysis_core::projection(e.code, deg) * scale2);
            }
            rows.push_back(row(display_name(e.code), std::move(x), std::move(y), Value(), Value()));
            continue;
        } else if (kind == "Force vs scale") {
            x.reserve(101), y.reserve(101), lo.reserve(101), hi.reserve(101);
            const double c = cd(), low = bound(e.low, "low"), high = bound(e.high, "high");
            for (int i = 0; i <= 100; ++i) {
                // Runs from 0.25 to 2, the scale limits of `calculate`; i = 40 gives 0.95.
                const double s = 0.25 + (1.75 * i) / 100;
                // Starts from the unscaled `a0`, because the scale is what varies here. Using
                // `area` would count the entry's own scale as well.
                const double b = q * a0 * s * s;
                x.emplace_back(s);
                y.emplace_back(b * c);
                lo.emplace_back(b * low);
                hi.emplace_back(b * high);
            }
        } else if (kind == "Force vs Cd") {
            x.reserve(121), y.reserve(121);
            for (int i = 0; i <= 120; ++i) {
                // Runs from 0.01 to 3, the Cd limits of `calculate`; i = 60 gives 1.505. The
                // entry's own Cd is not read for this kind.
                const double k = 0.01 + (2.99 * i) / 120;
                x.emplace_back(k);
                y.emplace_back(q * area * k);
            }
            rows.push_back(row(display_name(e.code), std::move(x), std::move(y), Value(), Value()));
            continue;
        } else {
            throw errors::InvalidValueError("Unknown chart type: " + kind);
        }
        // The lists can be moved out because they are declared afresh for each entry.
        rows.push_back(row(display_name(e.code), std::move(x), std::move(y), std::move(lo), std::move(hi)));
    }
    return rows;
}

}  // namespace chart_image

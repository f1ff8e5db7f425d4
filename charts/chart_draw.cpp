// The chart picture: title and subtitle, then a polar plot, a bar chart or a
// line chart with ticks, bands or error bars, legend and note, and its PNG.
// Layout constants are pixels on the fixed 1280 x 880 picture.

#include <algorithm>
#include <cmath>
#include <string>

#include "chart_canvas.h"
#include "chart_image.h"
#include "errors.h"
#include "text_forms.h"

namespace chart_image {

using record::List;
using record::Record;
using record::Value;

// ---- Small pure pieces ------------------------------------------------------------

std::vector<double> ticks(double upper, int n) {
    if (n < 1) throw errors::InvalidValueError("Axis ticks need at least one interval.");
    if (std::isnan(upper)) throw errors::InvalidValueError("Chart values must be finite numbers.");
    // Nothing positive to show still gets an axis from 0 to 1, so the last tick, which chart()
    // divides by, is not zero.
    if (upper <= 0) return {0, 0.2, 0.4, 0.6, 0.8, 1.0};
    if (!std::isfinite(upper)) throw errors::InvalidValueError("Chart values must be finite numbers.");
    // The step is the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is at least the raw
    // interval. With upper 7.3 and n = 5 the raw interval is 1.46, the power 1 and the step 2, so
    // the ticks are 0, 2, 4, 6, 8.
    const double raw = upper / n;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // For an extremely small maximum the division or the power can underflow to zero, which would
    // leave no usable step.
    if (!(raw > 0) || !(power > 0) || !std::isfinite(power))
        throw errors::InvalidValueError("Chart values are too small to scale an axis.");
    // Stands when the loop finds nothing, that is when the raw interval is above 5 times the
    // power: 7 gives a step of 10.
    double step = 10 * power;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
        // The slack lets a raw interval that is a round step except for floating-point error take
        // that step instead of the next larger one.
        if (m * power >= raw * 0.999999999999) {
            step = m * power;
            break;
        }
    }
    const double k = std::ceil(upper / step);
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(k) + 1);
    // Each tick is a multiple of the step and not a running sum, so rounding errors do not build
    // up along the axis.
    for (double i = 0; i <= k; ++i) out.push_back(i * step);
    return out;
}

// Accepts #rgb and #rrggbb with digits in either case; everything else, an empty text included,
// throws InvalidValueError.
Rgb parse_color(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const bool shape = !text.empty() && text[0] == '#' && (text.size() == 4 || text.size() == 7) &&
                       std::all_of(text.begin() + 1, text.end(), [&](char c) { return hex(c) >= 0; });
    if (!shape) throw errors::InvalidValueError("unknown color specifier: '" + std::string(text) + "'");
    if (text.size() == 4) {
        // Multiplying by 17 repeats the digit, as the short form means: 8 becomes 0x88 = 136 and f
        // becomes 255.
        auto d = [&](int i) { return static_cast<std::uint8_t>(hex(text[i]) * 17); };
        return {d(1), d(2), d(3)};
    }
    // The index names the first digit of a pair, so #1a2b3c gives 26, 43 and 60.
    auto d = [&](int i) { return static_cast<std::uint8_t>(hex(text[i]) * 16 + hex(text[i + 1])); };
    return {d(1), d(3), d(5)};
}

Rgb blend(std::string_view color, std::string_view base, double alpha) {
    return blend(parse_color(color), parse_color(base), alpha);
}

// Alpha is the share of the first colour: 100 over 200 at 0.35 gives 35 + 130 = 165. The clamp
// comes before the cast, so an alpha outside 0 to 1 saturates instead of wrapping round.
Rgb blend(Rgb a, Rgb b, double alpha) {
    auto mix = [&](std::uint8_t x, std::uint8_t y) {
        const double v = text_forms::round_half_even(x * alpha + y * (1 - alpha));
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// Divides the span into equal steps and centres a bar in each. An empty count returns before the
// division by it.
std::vector<BarSlot> bar_slots(std::size_t count, double left, double right) {
    std::vector<BarSlot> out;
    if (count == 0) return out;
    out.reserve(count);
    const double step = (right - left) / static_cast<double>(count);
    // Bars take 65% of their step, up to 74 pixels. Across the 1098 pixels of the bar plot, 20
    // bars get a step of 54.9 and a width of about 35.7, while 4 bars stop at 74.
    const double width = std::min(step * 0.65, 74.0);
    // Rounded up, so that at most 16 bars are labelled: 17 bars label every second one, 40 bars
    // every third, which makes 14 labels.
    const std::size_t every = (count + 15) / 16;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({left + (static_cast<double>(i) + 0.5) * step, width, count <= 16 || i % every == 0});
    return out;
}

std::string encode(const png_io::Image& im) {
    // Charts are flat colours: unfiltered rows compress smaller and several
    // times faster than adaptively filtered ones.
    if (im.channels == 3) return png_io::encode(im, 2, png_io::RowFilter::none);
    return png_io::encode(png_io::convert(im, 3), 2, png_io::RowFilter::none);
}

// ---- The chart -----------------------------------------------------------------------

namespace {

constexpr double PI = 3.14159265358979323846;

// Polar plot.
constexpr double CX = 460, CY = 465, RADIUS = 315;
// Plot area of bar and line charts.
constexpr double L = 112, T = 144, B = 735, R_BAR = 1210, R_LINE = 875;

// One series in plain numbers. Here x and y run in parallel; lo and hi are filled only when
// has_range is set and then match x by index, which require_drawable() checks before they are
// drawn.
struct Row {
    std::string label;
    std::vector<double> x, y, lo, hi;
    bool has_range = false;
};

std::vector<double> numbers(const Value& v) {
    const List& l = v.as_list();
    std::vector<double> out;
    out.reserve(l.size());
    for (const Value& e : l) out.push_back(e.as_double());
    return out;
}

Row unpack(const Record& r) {
    Row row;
    row.label = r.at("label").as_text();
    row.x = numbers(r.at("x"));
    row.y = numbers(r.at("y"));
    const Value& lo = r.at("lo");
    const Value& hi = r.at("hi");
    // A range needs both ends; a series with only one of them is treated as having none.
    if (!lo.is_none() && !hi.is_none()) {
        row.lo = numbers(lo);
        row.hi = numbers(hi);
        row.has_range = true;
    }
    return row;
}

// Values that cannot be placed on the picture end the request with a clear
// error instead of a picture of nonsense.
void require_drawable(const std::vector<Row>& rows, bool sens) {
    auto finite = [](const std::vector<double>& v) {
        return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
    };
    for (const Row& r : rows) {
        // The range is checked under the same condition that chart() uses to draw it, so a bad
        // range that would not be shown does not end the request. The tests below also guarantee
        // at least one value per series, which chart() relies on when it reads y[0], front() and
        // the largest element.
        const bool range = sens && r.has_range;
        if (r.x.empty() || r.x.size() != r.y.size() || (range && (r.lo.size() != r.x.size() || r.hi.size() != r.x.size())))
            throw errors::InvalidValueError("Chart series " + r.label + " has mismatched values.");
        if (!finite(r.x) || !finite(r.y) || (range && (!finite(r.lo) || !finite(r.hi))))
            throw errors::InvalidValueError("Chart values must be finite numbers.");
    }
}

// Colours repeat once there are more series than colours.
Rgb color_of(std::size_t i) { return parse_color(COLORS[i % COLORS.size()]); }

}  // namespace

// Reads and checks the request first, then paints back to front, since later drawing covers
// earlier: background, headings, panel, grid, data, legend, note. The result is the encoded PNG.
std::string chart(const Record& spec) {
    const std::string& kind = spec.at("kind").as_text();
    std::vector<Row> rows;
    {
        const std::vector<Record> records = series(spec);
        rows.reserve(records.size());
        for (const Record& r : records) rows.push_back(unpack(r));
    }

    const Record& palette = spec.at("palette").as_record();
    // Must come before the loop below, which fills a four-element array without a bound of its
    // own.
    if (palette.size() != 4)
        throw errors::InvalidValueError("The chart palette must hold exactly four colours, not " +
                                        std::to_string(palette.size()) + ".");
    Rgb colours[4];
    {
        int i = 0;
        for (const auto& e : palette) colours[i++] = parse_color(e.value.as_text());
    }
    // The colours are taken by their position in the palette record, not by key, so the record's
    // order matters.
    const Rgb bg = colours[0], panel = colours[1], fg = colours[2], muted = colours[3];
    const bool captured = kind == "Captured conditions";
    // Captured conditions show their ranges whatever the flag says.
    const bool sens = spec.at("sensitivity").as_bool() || captured;
    const bool bar = kind == "Compare forces" || captured;
    const bool polar = kind == "Polar projected area";
    const FontSizes sizes = font_sizes(spec.at("font").as_int());
    // Done before the canvas exists, so a refused request costs no picture.
    require_drawable(rows, sens);

    Canvas canvas(WIDTH, HEIGHT, bg);
    const auto heading = font(sizes.heading, true);
    const auto normal = font(sizes.base);
    const auto small = font(sizes.small);

    const char* title = polar                     ? "Geometric projected area (m\u00b2) \u2014 nose at 0\u00b0"
                        : kind == "Compare forces" ? "Selected models \u2014 conditional force"
                                                   : kind.c_str();
    canvas.text(44, 32, title, *heading, fg);
    const bool directional = polar || kind == "Area vs wind direction";
    canvas.text(44, 76,
                directional ? "Orthographic mesh projections  |  5\u00b0 angular spacing"
                            : "Geometric model results  |  hypothetical Cd; not measured drag",
                *small, muted);

    // Has to return here: with no rows there is no maximum to scale by, and a line chart would
    // have no span of abscissae.
    if (rows.empty()) {
        canvas.text(640, 440, "No captured conditions yet. Capture a condition in Explore.", *normal, fg, "mm");
        return encode(canvas.image());
    }

    double maximum = -HUGE_VAL;
    for (const Row& r : rows) {
        // Where a range is drawn its upper end sets the scale, so that error bars and bands fit
        // the axis as well.
        const std::vector<double>& v = sens && r.has_range ? r.hi : r.y;
        maximum = std::max(maximum, *std::max_element(v.begin(), v.end()));
    }
    const std::vector<double> yt = ticks(maximum);
    // Values are scaled by the last tick and not by the maximum, so the edge of the plot stands at
    // a round number.
    const double ymax = yt.back();
    const Rgb grid = blend(muted, panel, 0.35);

    if (polar) {
        canvas.ellipse(CX - RADIUS, CY - RADIUS, CX + RADIUS, CY + RADIUS, panel, muted, 2);
        // Starts at 1 because the zero tick would be a ring of no size at the centre. With ticks
        // 0, 2, 4, 6, 8 the ring for 2 has radius 315 * 2 / 8 = 78.75, and the last one falls on
        // the rim.
        for (std::size_t i = 1; i < yt.size(); ++i) {
            const double r = RADIUS * yt[i] / ymax;
            canvas.ellipse(CX - r, CY - r, CX + r, CY + r, std::nullopt, grid, 1);
            canvas.text(CX + 5, CY - r + 4, text_forms::general(yt[i], 6), *small, muted);
        }
        for (int a = 0; a < 360; a += 45) {
            const double t = a * PI / 180;
            // Zero degrees points up and angles run clockwise. The cosine is negated because y
            // grows downwards: 90 degrees gives (1, 0), to the right.
            const double dx = std::sin(t), dy = -std::cos(t);
            canvas.line({{CX, CY}, {CX + RADIUS * dx, CY + RADIUS * dy}}, grid, 1);
            canvas.text(CX + 345 * dx, CY + 345 * dy, std::to_string(a) + "\u00b0", *small, fg, "mm");
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            std::vector<Point> pts;
            pts.reserve(r.x.size());
            for (std::size_t j = 0; j < r.x.size(); ++j) {
                const double t = r.x[j] * PI / 180;
                const double d = (RADIUS * r.y[j]) / ymax;
                pts.push_back({CX + d * std::sin(t), CY - d * std::cos(t)});
            }
            // The polyline is not closed, so the outline joins up only when the last angle falls
            // on the first, as 360 does on 0.
            canvas.line(pts, color_of(i), 4, true);
        }
        canvas.text(CX, 833, "Incoming wind direction (clockwise from nose)", *small, muted, "mm");
    } else {
        // Line charts stop at 875 to leave room for the legend, which starts at 890; bar charts
        // have no legend and use the full width.
        const double R = bar ? R_BAR : R_LINE;
        canvas.rectangle(L, T, R, B, panel, muted, 1);
        // Zero lies on the bottom edge and ymax on the top one. With ymax = 8 a value of 2 lands
        // at 735 - 0.25 * 591 = 587.25.
        auto py = [&](double y) { return B - (y / ymax) * (B - T); };
        for (double y : yt) {
            canvas.line({{L, py(y)}, {R, py(y)}}, grid, 1);
            canvas.text(L - 12, py(y), text_forms::general(y, 6), *small, fg, "rm");
        }
        canvas.text(L, T - 33, kind == "Area vs wind direction" ? "Projected area (m\u00b2)" : "Conditional force (N)",
                    *small, fg);

        if (bar) {
            const std::vector<BarSlot> slots = bar_slots(rows.size(), L, R);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const BarSlot& s = slots[i];
                const Row& r = rows[i];
                // A bar chart shows only the first value of each series. The error bar follows, so
                // that it lies on top of the bar.
                canvas.rectangle(s.centre - s.width / 2, py(r.y[0]), s.centre + s.width / 2, B, color_of(i),
                                 std::nullopt);
                if (sens && r.has_range) {
                    const double a = py(r.lo[0]), b = py(r.hi[0]);
                    canvas.line({{s.centre, a}, {s.centre, b}}, fg, 2);
                    canvas.line({{s.centre - 5, a}, {s.centre + 5, a}}, fg, 2);
                    canvas.line({{s.centre - 5, b}, {s.centre + 5, b}}, fg, 2);
                }
                if (s.labelled) canvas.text(s.centre, B + 14, r.label, *small, fg, "mt");
            }
            canvas.text((L + R) / 2, B + 50, captured ? "Animal code / captured condition number" : "Animal code",
                        *normal, fg, "mt");
        } else {
            double xmin = HUGE_VAL, xmax = -HUGE_VAL;
            for (const Row& r : rows) {
                // Reading just the ends of each series relies on its abscissae being in ascending
                // order.
                xmin = std::min(xmin, r.x.front());
                xmax = std::max(xmax, r.x.back());
            }
            // Without a span px() would divide by zero, for instance when every series has a
            // single point at the same x.
            if (!(xmax > xmin)) throw errors::InvalidValueError("Chart abscissae must span a range.");
            // For x from 0 to 360 the value 90 lands at 112 + 0.25 * 763 = 302.75.
            auto px = [&](double x) { return L + ((x - xmin) / (xmax - xmin)) * (R - L); };
            std::vector<double> xt;
            if (kind == "Area vs wind direction") xt = {0, 60, 120, 180, 240, 300, 360};
            else
                for (int i = 0; i <= 5; ++i) xt.push_back(xmin + ((xmax - xmin) * i) / 5);
            for (double x : xt) {
                canvas.line({{px(x), T}, {px(x), B}}, grid, 1);
                canvas.text(px(x), B + 14, text_forms::general(x, 3), *small, fg, "mt");
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const Row& r = rows[i];
                const Rgb c = color_of(i);
                if (sens && r.has_range) {
                    std::vector<Point> band;
                    band.reserve(2 * r.x.size());
                    for (std::size_t j = 0; j < r.x.size(); ++j) band.push_back({px(r.x[j]), py(r.lo[j])});
                    // The band's outline goes out along the lower ends and comes back along the
                    // upper ones, so it encloses the area without crossing itself. The test with
                    // the decrement inside counts an unsigned index down to 0 without wrapping.
                    for (std::size_t j = r.x.size(); j-- > 0;) band.push_back({px(r.x[j]), py(r.hi[j])});
                    // An opacity of 45 out of 255, about 18%, lets the grid and earlier series
                    // show through. The band goes before its own curve, which stays at full
                    // strength.
                    canvas.translucent_polygon(band, c, 45);
                }
                std::vector<Point> curve;
                curve.reserve(r.x.size());
                for (std::size_t j = 0; j < r.x.size(); ++j) curve.push_back({px(r.x[j]), py(r.y[j])});
                canvas.line(curve, c, 4, true);
            }
            const char* xtitle = kind == "Force vs wind speed"      ? "Relative wind (mph)"
                                 : kind == "Area vs wind direction" ? "Incoming angle (\u00b0)"
                                 : kind == "Force vs scale"         ? "Uniform scale (\u00d7)"
                                                                    : "Hypothetical Cd";
            canvas.text((L + R) / 2, B + 52, xtitle, *normal, fg, "mt");
        }
    }

    // Bars carry their labels underneath, so only the other charts need a legend.
    if (!bar) {
        const auto legend = font(sizes.base, true);
        canvas.text(890, 147, "Selected animals", *legend, fg);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double y = 190 + 40 * static_cast<double>(i);
            // On a picture 880 high the row for i = 17 is at 870 and still drawn; i = 18 would be
            // at 910 and ends the loop.
            if (y > HEIGHT) break;  // rows below the picture are cut off anyway
            canvas.line({{890, y + 9}, {923, y + 9}}, color_of(i), 4);
            canvas.text(934, y, rows[i].label, *small, fg);
        }
    }

    if (sens && (bar || kind == "Force vs wind speed" || kind == "Force vs scale"))
        canvas.text(44, 850, "Shading / error bars: hypothetical coefficient sensitivity, not confidence intervals.",
                    *small, muted, "ls");

    return encode(canvas.image());
}

}  // namespace chart_image

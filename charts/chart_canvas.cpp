// Drawing operations of the chart picture on a Cairo RGB24 image surface.

#include "chart_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "chart_text.h"
#include "errors.h"

namespace chart_image {

namespace {

// Pixel index of a coordinate, as the imaging convention truncates it.
double cell(double v) { return std::floor(v); }

}  // namespace

// Either both Cairo objects are held at the end or bad_alloc is thrown. The destructor does not
// run for a constructor that throws, so each failure path releases what was created so far; Cairo
// hands back an object carrying an error status rather than null, and that object is destroyed
// too.
Canvas::Canvas(int width, int height, Rgb background) : width_(width), height_(height) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        throw std::bad_alloc();
    }
    cr_ = cairo_create(surface_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        throw std::bad_alloc();
    }
    source(background);
    cairo_paint(cr_);
}

// The context holds its own reference to the surface, so both calls are needed before the pixels
// are freed.
Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// Cairo takes components from 0 to 1. The colour stays set in the context until the next call, so
// each drawing operation sets its own before it fills or strokes.
void Canvas::source(Rgb c) { cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void Canvas::rectangle(double x0, double y0, double x1, double y1, std::optional<Rgb> fill,
                       std::optional<Rgb> outline, int width) {
    // Clamped just outside the picture, which changes nothing visible but
    // keeps far-off values (a wild negative bar) within Cairo's fixed point.
    auto clamp_x = [&](double v) { return std::clamp(v, -16.0, width_ + 16.0); };
    auto clamp_y = [&](double v) { return std::clamp(v, -16.0, height_ + 16.0); };
    // Corners may come in either order. The + 1 takes in the far pixel: x from 10 to 12 gives left
    // 10 and right 13, three columns.
    const double left = clamp_x(cell(std::min(x0, x1))), right = clamp_x(cell(std::max(x0, x1)) + 1);
    const double top = clamp_y(cell(std::min(y0, y1))), bottom = clamp_y(cell(std::max(y0, y1)) + 1);
    if (fill) {
        source(*fill);
        cairo_rectangle(cr_, left, top, right - left, bottom - top);
        cairo_fill(cr_);
    }
    // The outline is four strips laid inside the box, over the fill. The min and max keep them
    // inside a box thinner than the outline: rows 10 to 12 with width 5 give strips 3 high that
    // start at row 10, not 8. All four go into one path, filled once.
    if (outline && width > 0) {
        source(*outline);
        const double w = width;
        cairo_rectangle(cr_, left, top, right - left, std::min(w, bottom - top));
        cairo_rectangle(cr_, left, std::max(top, bottom - w), right - left, std::min(w, bottom - top));
        cairo_rectangle(cr_, left, top, std::min(w, right - left), bottom - top);
        cairo_rectangle(cr_, std::max(left, right - w), top, std::min(w, right - left), bottom - top);
        cairo_fill(cr_);
    }
}

void Canvas::line(const std::vector<Point>& points, Rgb colour, double width, bool round_joints) {
    if (points.size() < 2) return;
    source(colour);
    const int w = static_cast<int>(std::lround(width));
    // A straight segment along a row or a column is laid on whole pixels, so
    // that grid lines, caps and swatches stay crisp.
    if (points.size() == 2 && w >= 1 && std::abs(width - w) < 1e-9 &&
        (points[0].x == points[1].x || points[0].y == points[1].y)) {
        const Point a = points[0], b = points[1];
        if (a.y == b.y) {
            const double x0 = cell(std::min(a.x, b.x)), x1 = cell(std::max(a.x, b.x)) + 1;
            // The integer division puts the odd row of an even width below the line: at y = 100 a
            // width of 3 covers rows 99 to 101, a width of 4 rows 99 to 102.
            cairo_rectangle(cr_, x0, cell(a.y) - (w - 1) / 2, x1 - x0, w);
        } else {
            const double y0 = cell(std::min(a.y, b.y)), y1 = cell(std::max(a.y, b.y)) + 1;
            cairo_rectangle(cr_, cell(a.x) - (w - 1) / 2, y0, w, y1 - y0);
        }
        cairo_fill(cr_);
        return;
    }
    cairo_new_path(cr_);
    // Cairo puts pixel centres at half coordinates, so point (10, 10) has to be drawn at (10.5,
    // 10.5).
    cairo_move_to(cr_, points[0].x + 0.5, points[0].y + 0.5);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x + 0.5, points[i].y + 0.5);
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, round_joints ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr_);
}

void Canvas::ellipse(double x0, double y0, double x1, double y1, std::optional<Rgb> fill, std::optional<Rgb> outline,
                     double width) {
    // The box's corner pixels are both inside, so the outer edge runs half a
    // pixel beyond the corner coordinates.
    const double cx = (x0 + x1) / 2 + 0.5, cy = (y0 + y1) / 2 + 0.5;
    // A box from 10 to 14 gets centre 12.5 and radius 2.5, so it runs from 10 to 15 and covers
    // five whole pixels.
    const double rx = std::abs(x1 - x0) / 2 + 0.5, ry = std::abs(y1 - y0) / 2 + 0.5;
    // Traces a unit circle under a scaled matrix. The matrix is restored before the caller
    // strokes, or the pen would be stretched with the ellipse. The lower limit of 1e-6 keeps the
    // scale from reaching zero, which Cairo refuses as a matrix that cannot be inverted.
    auto path = [&](double inset) {
        cairo_new_path(cr_);
        cairo_save(cr_);
        cairo_translate(cr_, cx, cy);
        cairo_scale(cr_, std::max(rx - inset, 1e-6), std::max(ry - inset, 1e-6));
        cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr_);
    };
    if (fill) {
        source(*fill);
        path(0);
        cairo_fill(cr_);
    }
    if (outline && width > 0) {
        source(*outline);
        // A stroke is centred on its path, so pulling the path in by half the width puts the outer
        // edge on the box.
        path(width / 2);
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
    }
}

void Canvas::text(double x, double y, std::string_view s, const Font& font, Rgb fill, std::string_view anchor) {
    const Font::Impl& f = font.impl();
    TextLayout t = f.layout(s);
    double pen_x, pen_y;
    t.origin(x, y, anchor, pen_x, pen_y);
    if (t.glyphs.empty()) return;
    // Cairo wants each glyph at its place on the picture, so the pen position found from the
    // anchor is added to the layout's own offsets.
    for (cairo_glyph_t& g : t.glyphs) {
        g.x += pen_x;
        g.y += pen_y;
    }
    source(fill);
    cairo_set_scaled_font(cr_, f.scaled);
    cairo_show_glyphs(cr_, t.glyphs.data(), static_cast<int>(t.glyphs.size()));
}

// Cairo only supplies the coverage mask; the mixing is done here on the raw pixels, which fixes
// the rounding. Opacity must not exceed 255, or the share left for the picture below turns
// negative.
void Canvas::translucent_polygon(const std::vector<Point>& points, Rgb colour, int opacity) {
    if (points.size() < 3 || opacity <= 0) return;
    double minx = points[0].x, maxx = minx, miny = points[0].y, maxy = miny;
    for (const Point& p : points) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    // The layer only needs the polygon's box within the picture.
    const int x0 = std::clamp(static_cast<int>(std::floor(minx)) - 1, 0, width_);
    // The ends are exclusive and leave room for the half-pixel shift: x from 10.2 to 20.6 gives
    // columns 9 to 22. Clamping to the picture keeps the pixel loops inside the buffer.
    const int x1 = std::clamp(static_cast<int>(std::ceil(maxx)) + 2, 0, width_);
    const int y0 = std::clamp(static_cast<int>(std::floor(miny)) - 1, 0, height_);
    const int y1 = std::clamp(static_cast<int>(std::ceil(maxy)) + 2, 0, height_);
    if (x1 <= x0 || y1 <= y0) return;

    cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_A8, x1 - x0, y1 - y0);
    if (cairo_surface_status(layer) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(layer);
        throw std::bad_alloc();
    }
    cairo_t* lc = cairo_create(layer);
    // The layer's own origin is at (x0, y0) of the picture, so that is taken off every point.
    cairo_move_to(lc, points[0].x + 0.5 - x0, points[0].y + 0.5 - y0);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(lc, points[i].x + 0.5 - x0, points[i].y + 0.5 - y0);
    cairo_close_path(lc);
    cairo_set_fill_rule(lc, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(lc);
    cairo_destroy(lc);
    // Pending drawing must reach memory before the pixels are read directly, on both surfaces.
    cairo_surface_flush(layer);
    cairo_surface_flush(surface_);

    const std::uint8_t* mask = cairo_image_surface_get_data(layer);
    const int mask_stride = cairo_image_surface_get_stride(layer);
    std::uint8_t* data = cairo_image_surface_get_data(surface_);
    // Rows may be padded, so row starts are found by stride and not by width.
    const int stride = cairo_image_surface_get_stride(surface_);

    // Full coverage goes through a table per component; edges are mixed
    // with their share of the opacity, in integers, rounded to nearest.
    const int src[3] = {colour.r, colour.g, colour.b};
    // For example colour 200 at opacity 45 over 255 gives (9000 + 53550 + 127) / 255 = 245.
    std::uint8_t full[3][256];
    for (int c = 0; c < 3; ++c)
        for (int below = 0; below < 256; ++below)
            full[c][below] = static_cast<std::uint8_t>((src[c] * opacity + below * (255 - opacity) + 127) / 255);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* m = mask + static_cast<std::size_t>(y - y0) * mask_stride;
        // RGB24 keeps each pixel in a native 32-bit word with red in bits 16 to 23, so the shifts
        // hold for either byte order.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = x0; x < x1; ++x) {
            const int cover = m[x - x0];
            if (cover == 0) continue;
            const std::uint32_t p = row[x];
            int below[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                            static_cast<int>(p & 0xFF)};
            int out[3];
            if (cover == 255) {
                for (int c = 0; c < 3; ++c) out[c] = full[c][below[c]];
            } else {
                // 65025 is 255 * 255. Opacity 45 at coverage 128 gives 5760, and colour 200 over
                // 255 then becomes 250.
                const int a = opacity * cover;  // opacity in 1/65025
                for (int c = 0; c < 3; ++c) out[c] = (src[c] * a + below[c] * (65025 - a) + 32512) / 65025;
            }
            row[x] = (static_cast<std::uint32_t>(out[0]) << 16) | (static_cast<std::uint32_t>(out[1]) << 8) |
                     static_cast<std::uint32_t>(out[2]);
        }
    }
    // Tells Cairo that the pixels changed behind its back, so that later drawing does not use
    // stale contents.
    cairo_surface_mark_dirty(surface_);
    cairo_surface_destroy(layer);
}

// Packs the rows without padding, as red, green, blue, and drops the unused top byte of each word.
// The flush comes first so that all drawing so far is in memory.
png_io::Image Canvas::image() {
    cairo_surface_flush(surface_);
    png_io::Image im;
    im.width = width_;
    im.height = height_;
    im.channels = 3;
    im.pixels.resize(static_cast<std::size_t>(width_) * height_ * 3);
    const std::uint8_t* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint8_t* out = im.pixels.data();
    for (int y = 0; y < height_; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t p = row[x];
            *out++ = static_cast<std::uint8_t>(p >> 16);
            *out++ = static_cast<std::uint8_t>(p >> 8);
            *out++ = static_cast<std::uint8_t>(p);
        }
    }
    return im;
}

}  // namespace chart_image

// The 3D view: which picture a view needs, the level silhouette and the
// placeholder made from the projection masks, requests to the render
// service and the painting of its pictures with measurements.

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

#include "app.h"
#include "chart_image.h"
#include "errors.h"
#include "render_async.h"
#include "resample.h"
#include "text_forms.h"

using tk::Obj;
namespace core = analysis_core;
using render_async::ViewKey;

namespace app {

namespace {

// Upper limit on the masks kept in the memo; compare_mask drops the least recently used one before
// adding past it.
constexpr std::size_t MASK_MEMO = 48;
constexpr int MASK_MAX = 512;
constexpr int POLL_MS = 40;
// The longer canvas side is brought down to this. MIN_RENDER_SIDE is then applied to each side by
// itself, so the shape can change: a 1400 by 150 canvas has factor 0.5 and is rendered at 700 by
// 100, not 700 by 75. draw_view stretches the picture back to the canvas size.
constexpr int MAX_RENDER_SIDE = 700;
constexpr int MIN_RENDER_SIDE = 100;
constexpr double LEVEL_EL = 0.01;

// Least recently used first.
struct MaskMemo {
    std::list<std::pair<std::string, std::shared_ptr<const png_io::Image>>> order;
    // Holds iterators into `order`. List iterators survive a splice, so a hit can move its node
    // without touching this map.
    std::unordered_map<std::string, decltype(order)::iterator> where;
};

MaskMemo& mask_memo() {
    static MaskMemo memo;
    return memo;
}

// The pixels that are not 0, as x0, y0, x1, y1 (exclusive); none when all are 0.
std::optional<std::array<int, 4>> nonzero_box(const png_io::Image& im) {
    // The box starts inside out, so the first nonzero pixel sets all four sides. If no pixel is
    // found, x1 stays -1, which is the test for an empty mask below. One byte per pixel is
    // assumed.
    int x0 = im.width, y0 = im.height, x1 = -1, y1 = -1;
    for (int y = 0; y < im.height; ++y) {
        const std::uint8_t* row = im.pixels.data() + static_cast<std::size_t>(y) * im.width;
        for (int x = 0; x < im.width; ++x)
            if (row[x]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    }
    if (x1 < 0) return std::nullopt;
    return std::array<int, 4>{x0, y0, x1 + 1, y1 + 1};
}

// Copies the box out row by row. `b` has exclusive right and bottom edges and must lie inside a
// one-channel image: {2, 1, 5, 4} gives 3 by 3 pixels.
png_io::Image crop(const png_io::Image& im, const std::array<int, 4>& b) {
    png_io::Image out;
    out.width = b[2] - b[0];
    out.height = b[3] - b[1];
    out.channels = 1;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(im.pixels.data() + static_cast<std::size_t>(y + b[1]) * im.width + b[0], out.width,
                    out.pixels.data() + static_cast<std::size_t>(y) * out.width);
    return out;
}

// Rounded (a * (255 - m) + b * m) / 255, as pasting a colour through a mask does.
inline std::uint8_t mix(std::uint8_t a, std::uint8_t b, std::uint8_t m) {
    // Adding 128 and folding the high byte back in divides by 255 with rounding, without a
    // division. For a = 240, b = 0, m = 128: t = 30608, t >> 8 = 119, and (30608 + 119) >> 8 =
    // 120, the rounding of 119.53.
    const unsigned t = a * (255u - m) + b * static_cast<unsigned>(m) + 128u;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

// Floor division of integers.
int floordiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string fx(double x, int decimals) { return text_forms::fixed(x, decimals); }

}  // namespace

// Flips left to right by writing pixel x to width - 1 - x. Whole pixels are moved, so the channel
// order inside each one stays, and reading from `im` rather than the copy keeps the source intact.
png_io::Image mirrored(const png_io::Image& im) {
    png_io::Image out = im;
    const std::size_t ch = static_cast<std::size_t>(im.channels);
    for (int y = 0; y < im.height; ++y) {
        const std::uint8_t* src = im.pixels.data() + y * im.row_bytes();
        std::uint8_t* dst = out.pixels.data() + y * out.row_bytes();
        for (int x = 0; x < im.width; ++x)
            std::copy_n(src + x * ch, ch, dst + static_cast<std::size_t>(im.width - 1 - x) * ch);
    }
    return out;
}

// Gives the mask as one channel, cut to its nonzero pixels and shrunk to fit MASK_MAX. The memo is
// changed only after reading and scaling succeeded, so a file that throws leaves no entry. The
// shared pointer keeps a mask usable by its holder after eviction.
std::shared_ptr<const png_io::Image> compare_mask(const std::string& filename) {
    MaskMemo& memo = mask_memo();
    if (auto hit = memo.where.find(filename); hit != memo.where.end()) {
        // Moves the entry to the most recently used end.
        memo.order.splice(memo.order.end(), memo.order, hit->second);
        return hit->second->second;
    }
    // Names come from the projection index: only a plain file name in the mask folder.
    if (filename.empty() || filename == "." || filename == ".." ||
        filename.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw errors::InvalidValueError("Unusable mask file name: " + filename);
    png_io::Image mask = png_io::convert(png_io::read(core::mask_folder() / filename), 1);
    // The cut matters to cached_view, which stretches the mask to the full projected width and
    // height; a margin would shrink the silhouette. An all-zero mask keeps its full size.
    if (auto box = nonzero_box(mask)) mask = crop(mask, *box);
    mask = resample::thumbnail(mask, MASK_MAX, MASK_MAX, resample::Filter::Bilinear);
    auto shared = std::make_shared<const png_io::Image>(std::move(mask));
    if (memo.order.size() >= MASK_MEMO) {
        // The map entry goes first because its key is read from the list node that is popped next.
        memo.where.erase(memo.order.front().first);
        memo.order.pop_front();
    }
    memo.order.emplace_back(filename, shared);
    memo.where[filename] = std::prev(memo.order.end());
    return shared;
}

render_async::AsyncRenderer& App::get_viewer() {
    if (!viewer) viewer = std::make_unique<render_async::AsyncRenderer>(worker_program);
    return *viewer;
}

// Paints the silhouette for `key` at its requested size without the render service, and returns it
// with the metres that one pixel covers.
std::pair<png_io::Image, double> App::cached_view(const ViewKey& key) {
    const auto [w, h] = key.size;
    const core::Preview pv = core::preview(key.code, key.az);
    const core::ModelGeometry& geo = core::index().geometry(key.code);
    const auto lo = geo.bounds_min_m();
    const auto hi = geo.bounds_max_m();
    // The renderer's framing, operation for operation, so both pictures line up.
    const double e0 = hi[0] - lo[0], e1 = hi[1] - lo[1], e2 = hi[2] - lo[2];
    const double span = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) * key.scale;
    // Half the visible height in metres at zoom 1; fixed framing thus shows 5 m. Otherwise a
    // picture taller than wide gets more height so that its width still fits: span 4 at 400 by 600
    // gives 2.48 * 1.5 = 3.72, so mpp at zoom 1 is 7.44 / 600 = 0.0124 and the width covers 4.96
    // m.
    double half = key.fixed ? 2.5 : std::max(0.1, span * 0.62) * std::max(1.0, static_cast<double>(h) / w);
    const double mpp = 2 * half / key.zoom / h;

    std::shared_ptr<const png_io::Image> mask = compare_mask(pv.item->png());
    png_io::Image sil = pv.mirror ? mirrored(*mask) : *mask;
    // At least one pixel each way, so a far zoomed-out view never asks resize for an empty image.
    const int sw = static_cast<int>(std::max<std::int64_t>(
        1, text_forms::round_half_even_int(pv.item->projection_width_m() * key.scale / mpp)));
    const int sh = static_cast<int>(std::max<std::int64_t>(
        1, text_forms::round_half_even_int(pv.item->projection_height_m() * key.scale / mpp)));
    sil = resample::resize(sil, sw, sh, resample::Filter::Bilinear);

    png_io::Image pic;
    pic.width = w;
    pic.height = h;
    pic.channels = 3;
    pic.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    const std::uint8_t back[3] = {static_cast<std::uint8_t>(key.dark ? 19 : 240),
                                  static_cast<std::uint8_t>(key.dark ? 26 : 242),
                                  static_cast<std::uint8_t>(key.dark ? 33 : 245)};
    for (std::size_t i = 0; i < pic.pixels.size(); i += 3) std::copy_n(back, 3, pic.pixels.data() + i);
    const chart_image::Rgb ink = chart_image::parse_color(fg);
    const std::uint8_t inks[3] = {ink.r, ink.g, ink.b};
    // Centres the silhouette. The offset is negative when it is larger than the picture, and
    // rounds down: w = 100 and sw = 103 give -2, where plain division would give -1.
    const int left = floordiv(w - sw, 2), top = floordiv(h - sh, 2);
    // Only the overlap of picture and silhouette is visited, so a zoomed-in silhouette is clipped
    // at the edges and the mask index never goes negative.
    for (int y = std::max(0, top); y < std::min(h, top + sh); ++y) {
        const std::uint8_t* m = sil.pixels.data() + static_cast<std::size_t>(y - top) * sw;
        std::uint8_t* out = pic.pixels.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = std::max(0, left); x < std::min(w, left + sw); ++x)
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = mix(out[x * 3 + c], inks[c], m[x - left]);
    }
    return {std::move(pic), mpp};
}

// Chooses the picture for the current settings, then paints either it or a placeholder. `result`
// must be set. Three keys steer it: `render_requested` is the view last asked for, `render_key`
// the view held in `render_image`, and `paint_key` what is on the canvas.
void App::draw_view() {
    const record::Record& r = *result;
    const int w = call({"winfo", "width", view}).to_int(root.raw());
    const int h = call({"winfo", "height", view}).to_int(root.raw());
    // Tk reports a size of 1 by 1 for a window not yet laid out; nothing is requested or painted
    // for it.
    if (w < 10 || h < 10) return;
    render_async::AsyncRenderer& vr = get_viewer();
    vr.fixed = v("framing") == "Fixed scale";
    // While linked, the camera is put back to the result's angle on every draw, so a rotation made
    // by hand does not last.
    if (link->boolean()) {
        const record::Value& angle = r.at("angle_deg");
        vr.az = angle.is_none() ? 0.0 : angle.as_double();
        vr.el = 0.0;
    }
    const double factor = std::min(1.0, static_cast<double>(MAX_RENDER_SIDE) / std::max(w, h));
    const int rw = std::max(MIN_RENDER_SIDE, static_cast<int>(w * factor));
    const int rh = std::max(MIN_RENDER_SIDE, static_cast<int>(h * factor));
    const ViewKey key{r.at("code").as_text(), v("mode"),     r.at("scale").as_double(), dark, {rw, rh},
                      grid->boolean(),        vr.az,         vr.el,                     vr.zoom, vr.fixed};
    const bool cached = key.mode == "Silhouette" && std::fabs(vr.el) < LEVEL_EL && !grid->boolean();
    if (cached) {
        vr.desired.reset();  // a wish waiting behind the job in flight is withdrawn
        // Recording the key here also makes poll_render drop a late reply to an earlier request.
        render_requested = key;
        render_error.reset();
        if (key != render_key) {
            render_image = cached_view(key);
            render_key = key;
        }
    } else if (key != render_key && key != render_requested) {
        // Set before the reply arrives, so redraws of the same view do not ask again. It also
        // stays set after a failure, which is why only a changed view leads to a retry.
        render_requested = key;
        render_error.reset();
        vr.request(key);
    }

    auto show = [&](const png_io::Image& pic) {
        png_io::Image scaled = resample::resize(pic, w, h, resample::Filter::Bilinear);
        const std::string name = call({"image", "create", "photo"}).str();
        root.put_photo(name, scaled.pixels.data(), scaled.pixels.size(), w, h, 3);
        call({view, "delete", "all"});
        call({view, "create", "image", 0, 0, "-anchor", "nw", "-image", name});
        // Tk keeps a photo until it is deleted by name, so the previous one is removed once the
        // canvas shows its successor.
        if (img) call({"image", "delete", *img});
        img = name;
    };

    // The wanted picture is not here yet, or failed. The error is part of the paint key, so a
    // failure repaints the placeholder once.
    if (key != render_key) {
        ViewPaint placeholder = PlaceholderPaint{key, w, h, render_error};
        if (placeholder == paint_key) return;
        paint_key = std::move(placeholder);
        show(cached_view(key).first);
        const char* label = std::fabs(vr.el) > LEVEL_EL ? "Preview only \u00b7 horizontal silhouette" : "Silhouette preview";
        call({view, "create", "text", 12, 12, "-anchor", "nw", "-fill", fg, "-text", label});
        if (render_error) {
            call({camera_text, "configure", "-text",
                  "Display unavailable \u2022 cached silhouette shown. Change view to retry."});
            status->set(Obj(*render_error));
        } else {
            call({camera_text, "configure", "-text", "Preparing CPU view \u2022 numerical results are current"});
        }
        if (vr.inflight && !render_poll) render_poll = timers.after(POLL_MS, [this] { poll_render(); });
        return;
    }

    const record::Value& area_v = r.at("area_m2");
    const std::optional<double> area = area_v.is_none() ? std::nullopt : std::optional<double>(area_v.as_double());
    // Lists what the overlay text depends on besides the view, so a changed unit or font repaints
    // without a new render.
    ViewPaint paint = PicturePaint{key, w, h, measure->boolean(), v("units"), v("font"), area, link->boolean()};
    if (paint == paint_key) return;
    paint_key = std::move(paint);
    // Reached only when `key` equals `render_key`, which is set together with `render_image`.
    const auto& [picture, rendered_mpp] = *render_image;
    show(picture);
    const double mpp = rendered_mpp * rh / h;  // metres per canvas pixel, taken vertically

    if (measure->boolean()) {
        const bool us = v("units") == "US customary";
        // Lengths are multiplied by this once, the area twice.
        const double mul = us ? core::M_TO_FT : 1.0;
        const std::string unit = us ? "ft" : "m";
        const record::Record& dims = r.at("dimensions_m").as_record();
        const std::string text =
            "Length " + fx(dims.at("x_length").as_double() * mul, 2) + " " + unit + "   Width " +
            fx(dims.at("y_width").as_double() * mul, 2) + " " + unit + "\nOverall height " +
            fx(dims.at("z_height").as_double() * mul, 2) + " " + unit + "   Withers target " +
            fx(r.at("withers_target_m").as_double() * mul, 2) + " " + unit + "\nWind projected area: " +
            (area ? fx(*area * mul * mul, 3) + " " + unit + "\u00b2" : std::string("\u2014"));
        const int size = static_cast<int>(text_forms::to_number(v("font")));
        call({view, "create", "text", 12, 12, "-anchor", "nw", "-fill", fg, "-text", text, "-font",
              Obj::list({"TkDefaultFont", size})});
        // The scale bar stands for one metre or one foot, held in metres to match mpp. It is
        // halved once if it would pass 70% of the width: at mpp 0.001 and w = 800, 1000 px exceeds
        // 560, so the bar becomes 0.5 m and 500 px.
        double length = us ? core::FT_TO_M : 1.0;
        double px = length / mpp;
        const int y = h - 24;
        if (px > 0.7 * w) {
            length /= 2;
            px /= 2;
        }
        call({view, "create", "line", 20, y, 20 + px, y, "-fill", fg, "-width", 3});
        call({view, "create", "line", 20, y - 5, 20, y + 5, "-fill", fg, "-width", 1});
        call({view, "create", "line", 20 + px, y - 5, 20 + px, y + 5, "-fill", fg, "-width", 1});
        call({view, "create", "text", 20, y - 8, "-anchor", "sw", "-fill", fg, "-text",
              text_forms::general(length * mul) + " " + unit});
    }

    std::string msg = "Camera: " + fx(core::fold(vr.az, 360.0), 0) + "\u00b0 azimuth / " + fx(vr.el, 0) +
                      "\u00b0 elevation \u00b7 drag to rotate, scroll to zoom";
    if (cached)
        msg += " \u00b7 silhouette at " + std::to_string(core::preview(key.code, vr.az).snapped) + "\u00b0 (nearest 5\u00b0)";
    if (v("mode") == "Silhouette" && !link->boolean()) msg += " \u00b7 inspection view; calculations still use wind direction";
    call({camera_text, "configure", "-text", msg});
}

void App::poll_render() {
    // The timer has fired, so its id is cleared first; draw_view arms a new one only when none is
    // recorded.
    render_poll.reset();
    if (!viewer) return;
    if (std::optional<render_async::RenderReply> reply = viewer->poll()) {
        // A reply for a view no longer wanted is dropped.
        if (reply->key == render_requested && reply->key != render_key) {
            if (reply->ok()) {
                render_error.reset();
                render_key = reply->key;
                png_io::Image pic;
                pic.width = reply->size->first;
                pic.height = reply->size->second;
                pic.channels = 3;
                pic.pixels = std::move(*reply->data);
                render_image = std::make_pair(std::move(pic), *reply->mpp);
            } else {
                // Stored even when the text is empty, since draw_view tests only whether an error
                // is present.
                render_error = reply->error.value_or("");
            }
            // With another tab in front the picture is just kept; the next draw_view finds it by
            // its key.
            if (result && tabs->index(tabs->select()) == 0) draw_view();
        }
    }
    // Timers are one-shot, so polling continues only by arming again, and ends when no job is in
    // flight.
    if (viewer->inflight) render_poll = timers.after(POLL_MS, [this] { poll_render(); });
}

}  // namespace app

/*
 * Shrinks, enlarges or crops 8-bit images by turning a filter into per-sample integer weights and
 * running them along rows, then along columns. Both public functions end in resize_impl, which
 * checks its input, builds one weight table for each axis, skips an axis that would not change and
 * hands an 8-bit image from one pass to the next. The thumbnail path works out the final size
 * first and may average whole blocks before it filters. Colour has to be premultiplied before any
 * averaging and restored once at the end, so a flag tells resize_impl when its caller has taken on
 * both steps.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"

namespace resample {
namespace {

using png_io::Image;

// Of 32 bits, 8 go to the sample and 2 are left for the sign and for overshoot, which gives 22. A
// sample of 255 at weight 1.0 is 255 * 4194304 = 1069547520, about half the signed limit.
constexpr int PRECISION_BITS = 32 - 8 - 2;

double bilinear_filter(double x) {
    if (x < 0.0) x = -x;
    if (x < 1.0) return 1.0 - x;
    return 0.0;
}

// Zero is handled apart because sin(0) / 0 would give NaN, which would spread through the
// normalised weights.
double sinc_filter(double x) {
    if (x == 0.0) return 1.0;
    x = x * M_PI;
    return std::sin(x) / x;
}

double lanczos_filter(double x) {
    // Truncated sinc, a = 3.
    if (-3.0 <= x && x < 3.0) return sinc_filter(x) * sinc_filter(x / 3);
    return 0.0;
}

// The support is the distance from the centre beyond which fn gives zero, in units of the unscaled
// filter; precompute widens it when shrinking.
struct Kernel {
    double (*fn)(double);
    double support;
};

Kernel kernel_of(Filter f) {
    return f == Filter::Lanczos ? Kernel{lanczos_filter, 3.0} : Kernel{bilinear_filter, 1.0};
}

// Per output sample: the first source sample, the number of samples, and
// ksize fixed-point weights.
struct Coeffs {
    // Also the stride of k: the weights of output sample i start at i * ksize, and slots beyond
    // its count stay zero.
    int ksize = 0;
    std::vector<int> bounds;  // xmin, count per output sample
    std::vector<std::int32_t> k;
};

// Maps output sample centres back into [in0, in1] and weighs the source samples around them. For 4
// samples to 2 with the bilinear filter, scale and support are 2 and ksize is 5; sample 0 has
// centre 1.0, xmin 0 and count 3, with raw weights 0.75, 0.75 and 0.25.
Coeffs precompute(int in_size, float in0, float in1, int out_size, const Kernel& filter) {
    double scale = static_cast<double>(in1 - in0) / out_size;
    // Held at 1 when enlarging, since a kernel narrower than the filter's own support could fall
    // between source samples.
    double filterscale = scale < 1.0 ? 1.0 : scale;
    const double support = filter.support * filterscale;
    Coeffs c;
    c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
    c.bounds.resize(static_cast<std::size_t>(out_size) * 2);
    c.k.assign(static_cast<std::size_t>(out_size) * c.ksize, 0);
    std::vector<double> w(static_cast<std::size_t>(c.ksize));
    const double ss = 1.0 / filterscale;
    for (int xx = 0; xx < out_size; ++xx) {
        const double center = in0 + (xx + 0.5) * scale;
        // Truncation toward zero, as a C cast does.
        int xmin = static_cast<int>(center - support + 0.5);
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        xmax -= xmin;
        // From here xmax is a count, not an end. The clamp keeps the writes to w and k within one
        // row of ksize entries.
        xmax = std::clamp(xmax, 0, c.ksize);
        double ww = 0.0;
        for (int x = 0; x < xmax; ++x) {
            w[x] = filter.fn((x + xmin - center + 0.5) * ss);
            ww += w[x];
        }
        std::int32_t* k = &c.k[static_cast<std::size_t>(xx) * c.ksize];
        for (int x = 0; x < xmax; ++x) {
            // Dividing by the sum makes the weights total 1 even where the image edge cuts the
            // window, so borders do not darken. A zero sum skips the division.
            double v = ww != 0.0 ? w[x] / ww : w[x];
            double f = v * (1 << PRECISION_BITS);
            // The cast truncates, so half is added away from zero first: 0.75 / 1.75 scales to
            // 1797558.86 and is stored as 1797559.
            k[x] = static_cast<std::int32_t>(v < 0 ? -0.5 + f : 0.5 + f);
        }
        c.bounds[xx * 2] = xmin;
        c.bounds[xx * 2 + 1] = xmax;
    }
    return c;
}

// Sums are 32-bit, as in the imaging libraries whose rounding this follows:
// normalised 22-bit weights times 8-bit samples stay below 2^31.
inline std::uint8_t clip8(std::int32_t ss) {
    // Arithmetic shift, so negative sums floor below zero and clip to 0.
    std::int32_t v = ss >> PRECISION_BITS;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Rows [offset, offset + out.height) of `in`, resampled along x. The channel
// count is a constant of each instance, so the channel loop unrolls.
template <int CH>
void horizontal_n(Image& out, const Image& in, int offset, const Coeffs& c) {
    for (int yy = 0; yy < out.height; ++yy) {
        const std::uint8_t* row = &in.pixels[static_cast<std::size_t>(yy + offset) * in.row_bytes()];
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(yy) * out.row_bytes()];
        for (int xx = 0; xx < out.width; ++xx) {
            // Here xmax is the stored count; src already points at sample xmin, so the loop below
            // runs from 0.
            const int xmin = c.bounds[xx * 2], xmax = c.bounds[xx * 2 + 1];
            const std::int32_t* k = &c.k[static_cast<std::size_t>(xx) * c.ksize];
            const std::uint8_t* src = row + static_cast<std::size_t>(xmin) * CH;
            std::int32_t ss[CH];
            // Starting at one half in fixed point makes the shift in clip8 round to nearest
            // instead of down.
            for (int b = 0; b < CH; ++b) ss[b] = 1 << (PRECISION_BITS - 1);
            for (int x = 0; x < xmax; ++x)
                for (int b = 0; b < CH; ++b) ss[b] += static_cast<std::int32_t>(src[x * CH + b]) * k[x];
            for (int b = 0; b < CH; ++b) dst[xx * CH + b] = clip8(ss[b]);
        }
    }
}

// The default case takes 4 channels; resize_impl has already refused counts outside 1 to 4.
void horizontal(Image& out, const Image& in, int offset, const Coeffs& c) {
    switch (in.channels) {
        case 1: return horizontal_n<1>(out, in, offset, c);
        case 2: return horizontal_n<2>(out, in, offset, c);
        case 3: return horizontal_n<3>(out, in, offset, c);
        default: return horizontal_n<4>(out, in, offset, c);
    }
}

// Adds whole weighted rows into acc, so memory is read row by row rather than down columns. The
// output must have the width and channels of the input, as one rb serves both.
void vertical(Image& out, const Image& in, const Coeffs& c, int shift) {
    const std::size_t rb = in.row_bytes();
    std::vector<std::int32_t> acc(rb);
    for (int yy = 0; yy < out.height; ++yy) {
        // The bounds count rows of the full source, while row 0 of `in` is source row `shift`.
        const int ymin = c.bounds[yy * 2] - shift, ymax = c.bounds[yy * 2 + 1];
        const std::int32_t* k = &c.k[static_cast<std::size_t>(yy) * c.ksize];
        std::fill(acc.begin(), acc.end(), std::int32_t{1} << (PRECISION_BITS - 1));
        for (int y = 0; y < ymax; ++y) {
            const std::uint8_t* row = &in.pixels[static_cast<std::size_t>(y + ymin) * rb];
            const std::int32_t w = k[y];
            for (std::size_t i = 0; i < rb; ++i) acc[i] += row[i] * w;
        }
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(yy) * out.row_bytes()];
        for (std::size_t i = 0; i < rb; ++i) dst[i] = clip8(acc[i]);
    }
}

// Colour times alpha / 255, rounded, as the premultiplied modes store it.
inline std::uint8_t muldiv255(unsigned a, unsigned b) {
    // Rounds a * b / 255 without dividing: 200 * 128 + 128 = 25728, then (100 + 25728) >> 8 = 100,
    // where the exact value is 100.39.
    unsigned t = a * b + 128;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

void premultiply(Image& im) {
    const int ch = im.channels;
    for (std::size_t i = 0; i < im.pixels.size(); i += ch) {
        const unsigned a = im.pixels[i + ch - 1];
        for (int b = 0; b < ch - 1; ++b) im.pixels[i + b] = muldiv255(im.pixels[i + b], a);
    }
}

void unpremultiply(Image& im) {
    const int ch = im.channels;
    for (std::size_t i = 0; i < im.pixels.size(); i += ch) {
        const unsigned a = im.pixels[i + ch - 1];
        // Full alpha would change nothing and zero alpha would divide by zero, so both keep their
        // stored colour.
        if (a == 255 || a == 0) continue;
        // Filtering can leave colour above its alpha: 100 over alpha 90 gives 283, which is held
        // at 255.
        for (int b = 0; b < ch - 1; ++b)
            im.pixels[i + b] = static_cast<std::uint8_t>(std::min(255u, (255u * im.pixels[i + b]) / a));
    }
}

Image blank(int w, int h, int ch) {
    Image im;
    im.width = w;
    im.height = h;
    im.channels = ch;
    im.pixels.resize(static_cast<std::size_t>(w) * h * ch);
    return im;
}


// The convolution itself; `premultiplied` says the caller has already
// premultiplied an image with alpha (and will undo it).
Image resize_impl(const Image& image, int width, int height, Filter filter, Box box, bool premultiplied) {
    if (image.channels < 1 || image.channels > 4 || image.width < 1 || image.height < 1 ||
        image.pixels.size() != image.row_bytes() * static_cast<std::size_t>(image.height))
        throw errors::InvalidValueError("Cannot resize an image whose pixels do not match its size");
    if (width < 1 || height < 1)
        throw errors::InvalidValueError("Cannot resize an image to " + std::to_string(width) + " x " +
                                        std::to_string(height) + " pixels");
    // A negative x1 alone selects the whole image; the other three fields are then ignored.
    if (box.x1 < 0) box = Box{0, 0, static_cast<float>(image.width), static_cast<float>(image.height)};
    // Written as a negated conjunction so that a NaN coordinate, which fails every comparison, is
    // refused too. A box of zero width or height passes.
    if (!(box.x0 >= 0 && box.y0 >= 0 && box.x1 <= image.width && box.y1 <= image.height &&
          box.x1 - box.x0 >= 0 && box.y1 - box.y0 >= 0))
        throw errors::InvalidValueError("The resize box must lie inside the image");

    const bool full = box.x0 == 0 && box.y0 == 0 && box.x1 == image.width && box.y1 == image.height;
    // Returning before premultiplication keeps the pixels exact, as that step rounds colour.
    if (width == image.width && height == image.height && full) return image;

    const bool alpha = !premultiplied && (image.channels == 2 || image.channels == 4);
    Image src = image;
    if (alpha) premultiply(src);

    const Kernel k = kernel_of(filter);
    const bool need_h = width != src.width || box.x0 != 0 || box.x1 != width;
    const bool need_v = height != src.height || box.y0 != 0 || box.y1 != height;
    const Coeffs ch = precompute(src.width, box.x0, box.x1, width, k);
    const Coeffs cv = precompute(src.height, box.y0, box.y1, height, k);

    // Only the source rows the vertical pass reads go through the horizontal one.
    const int first = cv.bounds[0];
    // Window starts and ends do not decrease from one output row to the next, so the first and
    // last rows bound all the source rows needed.
    const int last = cv.bounds[height * 2 - 2] + cv.bounds[height * 2 - 1];
    Image cur = std::move(src);
    int shift = 0;
    if (need_h) {
        Image tmp = blank(width, last - first, cur.channels);
        horizontal(tmp, cur, first, ch);
        cur = std::move(tmp);
        // Set only when the horizontal pass has dropped the leading rows; otherwise cur still
        // starts at source row 0.
        shift = first;
    }
    if (need_v) {
        Image out = blank(cur.width, height, cur.channels);
        vertical(out, cur, cv, shift);
        cur = std::move(out);
    }
    if (alpha) unpremultiply(cur);
    return cur;
}

}  // namespace

// Passing false leaves both alpha steps to resize_impl.
Image resize(const Image& image, int width, int height, Filter filter, Box box) {
    return resize_impl(image, width, height, filter, box, false);
}

namespace {

// The fixed-point reciprocal of the block reduction, computed in single
// precision as the imaging libraries do, so that every average rounds alike.
std::uint32_t reciprocal(int count) {
    // The result is about 2^24 / count, matching the shift by 24 in reduce. For 4 pixels it is
    // 2^32 / 1024 = 4194304.
    const std::uint32_t max_dividend = (1u << 8) * static_cast<std::uint32_t>(count);
    const float max_int = static_cast<float>(1u << 30) * 4.0f;
    return static_cast<std::uint32_t>(max_int / static_cast<float>(max_dividend));
}

// Averages blocks of fx × fy pixels; blocks cut by the right or bottom edge
// average the pixels they hold.
Image reduce(const Image& in, int fx, int fy) {
    // Rounded up, so a width of 5 with fx 2 gives 3 columns, the last holding one source column.
    const int ow = (in.width + fx - 1) / fx;
    const int oh = (in.height + fy - 1) / fy;
    const int ch = in.channels;
    Image out = blank(ow, oh, ch);
    for (int oy = 0; oy < oh; ++oy) {
        const int y0 = oy * fy;
        const int y1 = std::min(in.height, y0 + fy);
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = ox * fx;
            const int x1 = std::min(in.width, x0 + fx);
            const int count = (x1 - x0) * (y1 - y0);
            const std::uint32_t mul = reciprocal(count);
            for (int c = 0; c < ch; ++c) {
                // Half the count rounds the average to nearest: 1, 2, 2, 2 sum to 7, and (2 + 7) /
                // 4 gives 2.
                std::uint32_t ss = static_cast<std::uint32_t>(count / 2);
                for (int y = y0; y < y1; ++y) {
                    const std::uint8_t* row = in.pixels.data() + static_cast<std::size_t>(y) * in.row_bytes();
                    for (int x = x0; x < x1; ++x) ss += row[static_cast<std::size_t>(x) * ch + c];
                }
                out.pixels[(static_cast<std::size_t>(oy) * ow + ox) * ch + c] =
                    static_cast<std::uint8_t>((ss * mul) >> 24);
            }
        }
    }
    return out;
}

// floor or ceil of `exact`, whichever `error` rates lower (floor on a tie), at least 1.
template <class Error>
int round_aspect(double exact, Error error) {
    const int lo = static_cast<int>(std::floor(exact));
    const int hi = static_cast<int>(std::ceil(exact));
    return std::max(error(hi) < error(lo) ? hi : lo, 1);
}

}  // namespace

Image thumbnail(const Image& image, int max_width, int max_height, Filter filter) {
    if (max_width < 1 || max_height < 1)
        throw errors::InvalidValueError("Cannot fit an image within " + std::to_string(max_width) + " x " +
                                        std::to_string(max_height) + " pixels");
    if (max_width >= image.width && max_height >= image.height) return image;
    const double aspect = static_cast<double>(image.width) / image.height;
    int w = max_width;
    int h = max_height;
    // If the limits are relatively wider than the picture, height decides; otherwise width does. A
    // 400 x 300 picture within 100 x 100 becomes 100 x 75. In the second case a height of 0 is
    // rated 0.0 to avoid dividing by it, and round_aspect then raises it to 1.
    if (static_cast<double>(w) / h >= aspect)
        w = round_aspect(h * aspect, [&](int n) { return std::abs(aspect - static_cast<double>(n) / h); });
    else
        h = round_aspect(w / aspect, [&](int n) { return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(w) / n); });
    if (w == image.width && h == image.height) return image;

    // Large reductions first average whole blocks, leaving at least twice
    // the final size for the filter.
    constexpr double REDUCING_GAP = 2.0;
    // From 4000 to 100 pixels the ratio is 40, so blocks are 20 wide and the filter still gets 200
    // columns.
    const int fx = std::max(1, static_cast<int>(image.width / static_cast<double>(w) / REDUCING_GAP));
    const int fy = std::max(1, static_cast<int>(image.height / static_cast<double>(h) / REDUCING_GAP));
    const bool alpha = image.channels == 2 || image.channels == 4;
    if (fx == 1 && fy == 1) return resize(image, w, h, filter);
    Image src = image;
    if (alpha) premultiply(src);
    Image reduced = reduce(src, fx, fy);
    // The box keeps the fractional size: 1001 pixels in blocks of 10 make 101 columns, but the box
    // ends at 100.1, so the thin last block does not stretch the picture's scale.
    const Box box{0, 0, static_cast<float>(static_cast<double>(image.width) / fx),
                  static_cast<float>(static_cast<double>(image.height) / fy)};
    // Passing alpha as the premultiplied flag stops resize_impl from multiplying the colour a
    // second time; it is undone once, below.
    Image out = resize_impl(reduced, w, h, filter, box, alpha);
    if (alpha) unpremultiply(out);
    return out;
}

}  // namespace resample

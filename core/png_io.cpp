/*
 * Decodes PNG bytes to 8-bit pixels, encodes them back and converts between channel counts, all in
 * memory. libpng calls the small callbacks here, which find their buffer and error text in a state
 * struct on the caller's stack. A libpng error stores its message and jumps back to the setjmp in
 * decode() or encode(), which frees the libpng structs and throws. read() puts a size check and
 * the file name around decode().
 */
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "errors.h"
#include "files.h"

namespace png_io {

namespace {

// Largest picture accepted from a file: far above anything the program ships,
// small enough that a forged header cannot make us allocate gigabytes.
constexpr png_uint_32 MAX_SIDE = 16384;
// 67,108,864 pixels, for example 8192 by 8192. A picture of 16384 by 16384 passes the side limit
// but fails this one.
constexpr std::size_t MAX_PIXELS = std::size_t{64} << 20;
// Largest file read: the biggest picture stored uncompressed, with room for
// the row filter bytes and the chunks around the pixels.
constexpr std::uintmax_t MAX_FILE_BYTES = 4 * std::uintmax_t{MAX_PIXELS} + (std::uintmax_t{32} << 20);

// Serves as both the I/O pointer and the error pointer of libpng, so it must outlive the read
// struct.
struct ReadState {
    std::string_view bytes;
    std::size_t pos = 0;
    std::string error;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
    // pos never passes the size, so the subtraction cannot wrap, whereas pos + n could for a huge
    // n.
    if (n > st->bytes.size() - st->pos) {
        st->error = "the file ends early";
        png_error(png, "truncated");
    }
    std::memcpy(out, st->bytes.data() + st->pos, n);
    st->pos += n;
}

// libpng requires that an error handler does not return. The first message is kept, so the clearer
// text set just before a png_error call wins over libpng's short one.
void on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<ReadState*>(png_get_error_ptr(png));
    if (st && st->error.empty()) st->error = msg;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct WriteState {
    std::string out;
    std::string error;
};

void write_bytes(png_structp png, png_bytep data, png_size_t n) {
    static_cast<WriteState*>(png_get_io_ptr(png))->out.append(reinterpret_cast<const char*>(data), n);
}

// Output goes to a string, so there is nothing to flush. Given a null pointer instead, libpng
// would use its default, which treats the I/O pointer as a FILE.
void flush_nothing(png_structp) {}

void on_write_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
    if (st && st->error.empty()) st->error = msg;
    png_longjmp(png, 1);
}

// The weights add up to 65536, so white stays 255. Pure red gives (255 * 19595 + 32768) >> 16 =
// 76.
std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // ITU-R 601-2 weights in 16-bit fixed point, rounded.
    return static_cast<std::uint8_t>((r * 19595u + g * 38470u + b * 7471u + 0x8000u) >> 16);
}

}  // namespace

Image decode(std::string_view bytes) {
    // The length is tested first because png_sig_cmp reads eight bytes.
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        throw errors::MalformedDataError("Not a PNG image");

    ReadState st{bytes, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
    if (!png) throw errors::MalformedDataError("Cannot decode PNG image: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw errors::MalformedDataError("Cannot decode PNG image: out of memory");
    }
    // Everything touched after setjmp that must survive a longjmp lives outside it.
    Image img;
    std::vector<png_bytep> rows;
    // Returns 0 when first called and nonzero after a png_error further down. The exception is
    // thrown from here so that it does not have to pass through libpng's C frames.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw errors::MalformedDataError("Cannot decode PNG image: " + st.error);
    }
    png_set_read_fn(png, &st, read_bytes);
    // Must be set before png_read_info, which checks the header against these limits.
    png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
    // The pixels need no chunk but the header, palette, transparency and
    // data. Passing over the others unread keeps their handlers from
    // allocating what a chunk claims to hold, which a file of a hundred
    // bytes can put at 2 GiB.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
    // One side is widened before multiplying, so the product is not cut to 32 bits.
    if (static_cast<std::size_t>(w) * h > MAX_PIXELS) {
        st.error = "the picture is too large";
        png_error(png, "too large");
    }
    // These steps bring the accepted formats to 8-bit samples. A palette picture with a tRNS
    // chunk, for example, comes out with 4 channels.
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    // From here on the channel count and row size describe the transformed rows, not those stored
    // in the file. The transformations must therefore be requested earlier.
    png_read_update_info(png, info);

    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.channels = png_get_channels(png, info);
    // libpng writes its own row size through the row pointers, so a mismatch with row_bytes()
    // would run past a row or leave gaps.
    if (img.channels < 1 || img.channels > 4 || png_get_rowbytes(png, info) != img.row_bytes()) {
        st.error = "unsupported pixel layout";
        png_error(png, "layout");
    }
    img.pixels.resize(img.row_bytes() * img.height);
    rows.resize(static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y) rows[static_cast<std::size_t>(y)] = img.pixels.data() + img.row_bytes() * y;
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels is still an error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return img;
}

Image read(const std::filesystem::path& path) {
    // A file too large for any picture accepted is refused before it is read.
    std::error_code ec;
    // If the size cannot be found, the check is skipped and read_file reports the problem.
    if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > MAX_FILE_BYTES)
        throw errors::MalformedDataError(path.filename().string() + ": Cannot decode PNG image: the file is too large (" +
                                         std::to_string(size) + " bytes)");
    const std::string bytes = files::read_file(path);
    // Only decoding is inside the try: file errors already name the file and pass through
    // unchanged.
    try {
        return decode(bytes);
    } catch (const errors::MalformedDataError& e) {
        throw errors::MalformedDataError(path.filename().string() + ": " + e.what());
    }
}

Image convert(const Image& src, int channels) {
    if (channels < 1 || channels > 4) throw errors::InvalidValueError("Unsupported channel count");
    // An equal channel count returns a plain copy, so the loops below deal only with real
    // conversions.
    if (src.channels == channels) return src;
    Image out;
    out.width = src.width;
    out.height = src.height;
    out.channels = channels;
    const std::size_t n = static_cast<std::size_t>(src.width) * src.height;
    out.pixels.resize(n * channels);
    const int sc = src.channels;
    if (sc == 3 && channels == 4) {
        // The common case of textures, four pixels at a time: 12 bytes as
        // three (little-endian) words, then four.
        const std::uint8_t* from = src.pixels.data();
        std::uint8_t* to = out.pixels.data();
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4, from += 12, to += 16) {
            std::uint32_t in[3], rgba[4];
            std::memcpy(in, from, 12);
            // The first word holds R0 G0 B0 R1 from the low byte up. Setting the top byte to 255
            // replaces R1 with alpha, and the next line recovers R1 by shifting the same word
            // right by 24.
            rgba[0] = in[0] | 0xff000000u;
            rgba[1] = (in[0] >> 24 | in[1] << 8) | 0xff000000u;
            rgba[2] = (in[1] >> 16 | in[2] << 16) | 0xff000000u;
            rgba[3] = in[2] >> 8 | 0xff000000u;
            std::memcpy(to, rgba, 16);
        }
        // Handles the last zero to three pixels: with n = 10, the two after the first eight.
        for (; i < n; ++i, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = src.pixels.data() + i * sc;
        std::uint8_t r, g, b, a;
        if (sc <= 2) {
            r = g = b = p[0];
            a = sc == 2 ? p[1] : 255;
        } else {
            r = p[0];
            g = p[1];
            b = p[2];
            a = sc == 4 ? p[3] : 255;
        }
        std::uint8_t* q = out.pixels.data() + i * channels;
        // Alpha is dropped, not blended, when the target has 1 or 3 channels. Grey sources keep
        // their value without going through luma.
        switch (channels) {
            case 1: q[0] = sc <= 2 ? r : luma(r, g, b); break;
            case 2: q[0] = sc <= 2 ? r : luma(r, g, b); q[1] = a; break;
            case 3: q[0] = r; q[1] = g; q[2] = b; break;
            default: q[0] = r; q[1] = g; q[2] = b; q[3] = a; break;
        }
    }
    return out;
}

std::string encode(const Image& img, int zlib_level, RowFilter filter) {
    // The row pointers below rely on the buffer holding exactly height rows, so other sizes are
    // refused before libpng starts.
    if (img.channels < 1 || img.channels > 4 || img.width <= 0 || img.height <= 0 ||
        img.pixels.size() != img.row_bytes() * img.height)
        throw errors::InvalidValueError("Cannot encode PNG image: inconsistent picture size");
    WriteState st;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, on_write_error, on_warning);
    if (!png) throw errors::InvalidValueError("Cannot encode PNG image: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw errors::InvalidValueError("Cannot encode PNG image: out of memory");
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(img.height));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw errors::InvalidValueError("Cannot encode PNG image: " + st.error);
    }
    png_set_write_fn(png, &st, write_bytes, flush_nothing);
    png_set_compression_level(png, zlib_level);
    if (filter == RowFilter::none) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // Indexed by channel count; entry 0 is only a filler, since the check above demands at least
    // 1.
    static constexpr int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGBA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
                 types[img.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The cast is needed only because the libpng call takes non-const row pointers; the pixels are
    // read, not changed.
    for (int y = 0; y < img.height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(img.pixels.data() + img.row_bytes() * y);
    png_write_image(png, rows.data());
    // Writes the end chunk, so the output is a complete PNG only after this call.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A member of a local is not moved on return by itself; without std::move the whole output
    // would be copied.
    return std::move(st.out);
}

}  // namespace png_io

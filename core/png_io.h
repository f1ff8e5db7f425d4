#pragma once
// PNG files in and out, and the few pixel-format conversions every picture
// path needs. Decoding expands palettes, low bit depths and transparency
// chunks and keeps 8 bits per sample; conversions between grey, grey+alpha,
// RGB and RGBA follow the usual imaging rules (luma 299/587/114 for RGB to
// grey, alpha 255 where none was stored).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace png_io {

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    std::vector<std::uint8_t> pixels;  // rows from the top, width * channels bytes each

    std::size_t row_bytes() const { return static_cast<std::size_t>(width) * channels; }
};

// Decodes PNG bytes; errors::MalformedDataError for anything that is no
// valid PNG (truncated, bad CRC, absurd size).
Image decode(std::string_view bytes);
// Reads and decodes a file; errors::FileSystemError when it cannot be read.
Image read(const std::filesystem::path& path);

// The same picture with `channels` channels (1, 2, 3 or 4).
Image convert(const Image& image, int channels);

// Row filters before compression: `adaptive` lets libpng choose per row (best
// for photographs and textures); `none` is several times faster and, for
// flat-colour drawings such as charts, gives smaller files as well.
enum class RowFilter { adaptive, none };

// Encodes 8-bit grey, grey+alpha, RGB or RGBA at the given zlib level, with no
// time or text chunks, so equal pictures give equal bytes.
std::string encode(const Image& image, int zlib_level, RowFilter filter = RowFilter::adaptive);

}  // namespace png_io

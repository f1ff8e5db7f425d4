// The PNG decoder behind textures, opacity images, masks and the icon.

#include <cstdint>

#include "contract.h"
#include "png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    png_io::Image image;
    if (!fuzz::contract([&] { image = png_io::decode(fuzz::text_of(data, size)); })) return 0;
    fuzz::require(image.width >= 1 && image.height >= 1, "a picture without pixels");
    fuzz::require(image.channels >= 1 && image.channels <= 4, "a channel count outside 1 to 4");
    fuzz::require(image.pixels.size() == image.row_bytes() * static_cast<std::size_t>(image.height),
                  "pixel bytes that do not match the size");
    // Every conversion the program makes keeps the size.
    for (int channels = 1; channels <= 4; ++channels) {
        const png_io::Image c = png_io::convert(image, channels);
        fuzz::require(c.pixels.size() == c.row_bytes() * static_cast<std::size_t>(c.height) &&
                          c.width == image.width && c.height == image.height,
                      "a conversion that changes the size");
    }
    return 0;
}

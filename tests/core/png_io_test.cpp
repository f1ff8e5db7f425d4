#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "errors.h"
#include "png_io.h"

namespace {

png_io::Image gradient(int w, int h, int channels) {
    png_io::Image img{w, h, channels, {}};
    img.pixels.resize(img.row_bytes() * h);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return img;
}

TEST(png_io, round_trips_every_channel_count) {
    for (int c = 1; c <= 4; ++c) {
        png_io::Image img = gradient(13, 7, c);
        std::string bytes = png_io::encode(img, 2);
        EXPECT_EQ(bytes, png_io::encode(img, 2)) << "deterministic";
        png_io::Image back = png_io::decode(bytes);
        EXPECT_EQ(back.width, 13);
        EXPECT_EQ(back.height, 7);
        EXPECT_EQ(back.channels, c);
        EXPECT_EQ(back.pixels, img.pixels);
    }
}

TEST(png_io, damaged_files_are_malformed_data) {
    std::string bytes = png_io::encode(gradient(64, 64, 3), 2);
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x55;
    for (const std::string& bad : {std::string(), std::string("not a png at all"), bytes.substr(0, bytes.size() / 2),
                                   bytes.substr(0, 20), flipped}) {
        EXPECT_THROW(png_io::decode(bad), errors::MalformedDataError);
    }
}

// The raw bytes of a PNG whose header claims `w` x `h` RGBA pixels.
std::string claimed(std::uint32_t w, std::uint32_t h) {
    std::string bytes = png_io::encode(gradient(1, 1, 4), 2);
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<char>(w >> (24 - 8 * i));
        bytes[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    // The header's checksum, so that only the size is wrong.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
    for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return bytes;
}

TEST(png_io, sizes_too_large_to_hold_are_refused_before_they_are_allocated) {
    for (const auto& [w, h] : {std::pair{100000u, 100000u}, std::pair{16384u, 16384u}, std::pair{1u, 0x7fffffffu}}) {
        try {
            png_io::decode(claimed(w, h));
            ADD_FAILURE() << w << " x " << h;
        } catch (const errors::MalformedDataError& e) {
            EXPECT_NE(std::string(e.what()).find("Cannot decode PNG image"), std::string::npos) << e.what();
        }
    }
    // A file larger than any picture accepted is not read at all (the file is sparse).
    const auto file = std::filesystem::temp_directory_path() / ("gustfold-large-" + std::to_string(::getpid()) + ".png");
    { std::ofstream(file, std::ios::binary) << claimed(1, 1); }
    std::filesystem::resize_file(file, std::uintmax_t{300} << 20);
    try {
        png_io::read(file);
        ADD_FAILURE() << "read";
    } catch (const errors::MalformedDataError& e) {
        EXPECT_NE(std::string(e.what()).find("the file is too large"), std::string::npos) << e.what();
    }
    std::filesystem::remove(file);
}

// `bytes` with a chunk of `type` and `data` after the header, its length
// field saying `length` and its checksum right for the bytes it holds.
std::string with_chunk(const std::string& bytes, const char* type, const std::string& data, std::uint32_t length) {
    std::string chunk;
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>(length >> (24 - 8 * i));
    chunk += std::string(type, 4) + data;
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 4 + data.size()));
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>(crc >> (24 - 8 * i));
    return bytes.substr(0, 33) + chunk + bytes.substr(33);
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(png_io, chunks_beside_the_pixels_are_passed_over_unread) {
    const png_io::Image img = gradient(5, 3, 3);
    const std::string bytes = png_io::encode(img, 2);
    const std::string text = std::string("Comment") + '\0' + "made by hand";
    for (const char* type : {"tEXt", "sPLT", "zzZz"}) {
        EXPECT_EQ(png_io::decode(with_chunk(bytes, type, text, static_cast<std::uint32_t>(text.size()))).pixels,
                  img.pixels)
            << type;
    }
    // A suggested-palette chunk that claims the largest length a chunk may
    // have, in a file of a hundred bytes: refused as the file ending early,
    // without the 2 GiB the chunk claims ever being taken.
    const long before = peak_rss_kib();
    try {
        png_io::decode(with_chunk(bytes, "sPLT", "x", 0x7fffffffu));
        ADD_FAILURE() << "decoded";
    } catch (const errors::MalformedDataError& e) {
        EXPECT_NE(std::string(e.what()).find("the file ends early"), std::string::npos) << e.what();
    }
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
}

TEST(png_io, conversions_follow_luma_and_opaque_alpha) {
    png_io::Image rgb{2, 1, 3, {255, 0, 0, 10, 200, 30}};
    png_io::Image grey = png_io::convert(rgb, 1);
    EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{76, 124}));
    png_io::Image rgba = png_io::convert(grey, 4);
    EXPECT_EQ(rgba.pixels, (std::vector<std::uint8_t>{76, 76, 76, 255, 124, 124, 124, 255}));
    EXPECT_EQ(png_io::convert(rgba, 3).pixels, (std::vector<std::uint8_t>{76, 76, 76, 124, 124, 124}));
}

}  // namespace

#pragma once
// What every fuzz target holds a reader to: it gives a value, or it raises
// one of the program's own error kinds with a message. Any other exception
// escapes the target and libFuzzer reports it; so does a broken promise
// about the value, through `require`.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <zlib.h>

#include "errors.h"

namespace fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "contract broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) broken(what);
}

// Runs `read`; a program error must carry a message unless its kind has none.
template <class F>
bool contract(F&& read) {
    try {
        read();
        return true;
    } catch (const errors::ConsistencyCheckFailure&) {
        return false;
    } catch (const errors::Error& e) {
        if (*e.what() == '\0') broken("an error without a message of kind", e.kind());
        return false;
    }
}

// A private folder for the process's files, made once and removed at a
// normal exit (a crash leaves it for a look).
inline const std::filesystem::path& scratch() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "gustfold-fuzz-XXXXXX").string();
            if (!mkdtemp(pattern.data())) broken("mkdtemp failed");
            path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void put(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) broken("cannot write", p.string());
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// PNG bytes with every chunk's checksum made right, so that mutations of a
// picture reach past the checksums into the chunks.
inline std::string with_checksums(std::string bytes) {
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (length > bytes.size() - at - 12) break;
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return bytes;
}

}  // namespace fuzz

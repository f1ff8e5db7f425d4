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

// A private folder for the process's files, made once.
inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "gustfold-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) broken("mkdtemp failed");
        return std::filesystem::path(pattern);
    }();
    return folder;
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

}  // namespace fuzz

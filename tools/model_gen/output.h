#pragma once
// Turning finished models into the shipped files: vertices fixed to a 10 µm
// grid (so every later number is a function of integers and the files are the
// same on every machine), the OBJ and MTL texts, PNG pictures and digests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "animals.h"

namespace model_gen {

inline constexpr double GRID_M = 1e-5;  // vertex positions are multiples of 10 µm
// Grid steps to metres by one correctly rounded division, so the double is
// the one a reader gets from the decimal text.
inline double metres(long long q) { return static_cast<double>(q) / 100000.0; }

// A model flattened for output and projection.
struct FlatModel {
    std::vector<std::array<long long, 3>> q;  // vertex positions in grid steps
    std::vector<Vec3> v;                      // the same in metres
    Triangles f;                              // all triangles, for projection
    std::array<long long, 3> qmin{}, qmax{};
    std::string obj, mtl;                     // file texts
};

// `code` names the files: "<code>.obj" refers to "<code>.mtl".
FlatModel flatten(const AnimalModel& m, const std::string& code);

// Grid steps as decimal text with five decimals ("-0.12345").
std::string grid_text(long long q);

std::string sha256_hex(const std::string& bytes);

// The program icon: a wind-swept badge with the given side-view mask.
std::vector<std::uint8_t> draw_icon(const Silhouette& side, int size);

}  // namespace model_gen

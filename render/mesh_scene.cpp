#include "mesh_scene.h"

#include <tiny_obj_loader.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "errors.h"

namespace mesh_scene {
namespace {

namespace fs = std::filesystem;

// Largest mesh or material file read: many times the largest model shipped
// (about 9 MB), and small enough that the parsed mesh (a few times the
// text) fits in memory. Larger files are refused before they are read.
constexpr std::uintmax_t MAX_FILE_BYTES = std::uintmax_t{256} << 20;

[[noreturn]] void too_large(const fs::path& path, std::uintmax_t size) {
    throw errors::InvalidValueError("The mesh file " + path.string() + " is too large (" + std::to_string(size) +
                                    " bytes; at most " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB)");
}

// Files named inside mesh files (material libraries, textures) are accepted
// only as relative paths inside the mesh's folder.
bool inside(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    const fs::path rel(name);
    if (!rel.is_relative() || rel.has_root_name()) return false;
    for (const auto& step : rel)
        if (step == "..") return false;
    return true;
}

// A texture named by the MTL file; anything unusable counts as no image.
std::optional<png_io::Image> texture_image(const fs::path& folder, const std::string& name) {
    if (!inside(name)) return std::nullopt;
    const fs::path rel(name);
    std::error_code ec;
    if (!fs::is_regular_file(folder / rel, ec)) return std::nullopt;
    try {
        return png_io::read(folder / rel);
    } catch (const errors::Error&) {
        // An unreadable or broken texture leaves the part untextured rather
        // than losing the whole model.
        return std::nullopt;
    }
}

// The corners of one material: the distinct (position, texture coordinate)
// pairs become the mesh's vertices, numbered in order of first use. Each
// position keeps a short chain of the texture coordinates it has been seen
// with, so the common case (one coordinate per position) costs one lookup.
class VertexTable {
public:
    explicit VertexTable(std::size_t positions) : head_(positions, -1) {}

    std::int32_t index(int pos, int tc) {
        for (std::int32_t i = head_[pos]; i >= 0; i = next_[i])
            if (tc_[i] == tc) return i;
        const auto i = static_cast<std::int32_t>(pos_.size());
        pos_.push_back(pos);
        tc_.push_back(tc);
        next_.push_back(head_[pos]);
        head_[pos] = i;
        return i;
    }

    // Makes the table empty again for the next material, touching only what was used.
    void reset() {
        for (int p : pos_) head_[p] = -1;
        pos_.clear();
        tc_.clear();
        next_.clear();
    }

    const std::vector<int>& positions() const { return pos_; }
    const std::vector<int>& texcoords() const { return tc_; }

private:
    std::vector<std::int32_t> head_;
    std::vector<int> pos_, tc_;
    std::vector<std::int32_t> next_;
};

// The OBJ text is read here (positions, texture coordinates, faces, material
// switches and material libraries); the MTL files go to tinyobjloader. Numbers
// are converted with correct rounding to double and then to 32 bits, which
// is what a careful reader gives and keeps pictures independent of the parser.
class ObjText {
public:
    ObjText(const fs::path& path, std::string text) : path_(path), text_(std::move(text)) {}

    std::vector<float> positions;  // 3 per vertex
    std::vector<float> texcoords;  // 2 per coordinate
    std::vector<std::string> libraries;
    // One group per material name, in order of first use ("" for faces before any usemtl).
    struct Group {
        std::string material;
        std::vector<int> corners;      // position index, texture index (or -1), per corner
        std::vector<int> face_sizes;
    };
    std::vector<Group> groups;

    void parse() {
        std::map<std::string, std::size_t> group_of;
        Group* current = nullptr;
        std::string current_name;
        const char* p = text_.data();
        const char* const end = p + text_.size();
        std::vector<int> face;
        // About one vertex per 60 bytes of a typical file; only a hint.
        positions.reserve(text_.size() / 20);
        texcoords.reserve(text_.size() / 40);
        while (p < end) {
            ++line_;
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!eol) eol = end;
            const char* q = skip_space(p, eol);
            const char* kw = q;
            while (q < eol && !is_space(*q)) ++q;
            const std::string_view key(kw, static_cast<std::size_t>(q - kw));
            if (key == "v") {
                for (int k = 0; k < 3; ++k) positions.push_back(static_cast<float>(number(q, eol)));
            } else if (key == "vt") {
                texcoords.push_back(static_cast<float>(number(q, eol)));
                q = skip_space(q, eol);
                texcoords.push_back(q < eol && *q != '#' ? static_cast<float>(number(q, eol)) : 0.0f);
            } else if (key == "f") {
                face.clear();
                for (;;) {
                    q = skip_space(q, eol);
                    if (q >= eol || *q == '#') break;
                    const int v = index(q, eol, positions.size() / 3);
                    int t = -1;
                    if (q < eol && *q == '/') {
                        ++q;
                        if (q < eol && *q != '/' && !is_space(*q)) t = index(q, eol, texcoords.size() / 2);
                        if (q < eol && *q == '/') {  // a normal index, not used
                            ++q;
                            while (q < eol && !is_space(*q)) ++q;
                        }
                    }
                    if (q < eol && !is_space(*q)) fail("a face corner it cannot read");
                    face.push_back(v);
                    face.push_back(t);
                }
                if (face.size() >= 6) {  // faces of one or two corners draw nothing
                    if (!current) current = &group(group_of, current_name);
                    current->corners.insert(current->corners.end(), face.begin(), face.end());
                    current->face_sizes.push_back(static_cast<int>(face.size() / 2));
                }
            } else if (key == "usemtl") {
                current_name = std::string(rest(q, eol));
                current = nullptr;
            } else if (key == "mtllib") {
                std::string_view names = rest(q, eol);
                while (!names.empty()) {
                    const std::size_t sp = names.find_first_of(" \t");
                    libraries.emplace_back(names.substr(0, sp));
                    names = sp == std::string_view::npos ? std::string_view{} : names.substr(sp + 1);
                    while (!names.empty() && is_space(names.front())) names.remove_prefix(1);
                }
            }
            p = eol + 1;
        }
        // Positive indices may name vertices defined further down the file.
        const auto nv = static_cast<int>(positions.size() / 3), nt = static_cast<int>(texcoords.size() / 2);
        for (const Group& g : groups)
            for (std::size_t i = 0; i < g.corners.size(); i += 2) {
                if (g.corners[i] >= nv) fail_file("a vertex it does not define");
                if (g.corners[i + 1] >= nt) fail_file("a texture coordinate it does not define");
            }
    }

private:
    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
    static const char* skip_space(const char* q, const char* eol) {
        while (q < eol && is_space(*q)) ++q;
        return q;
    }
    static std::string_view rest(const char* q, const char* eol) {
        q = skip_space(q, eol);
        const char* e = eol;
        while (e > q && is_space(e[-1])) --e;
        return {q, static_cast<std::size_t>(e - q)};
    }

    Group& group(std::map<std::string, std::size_t>& group_of, const std::string& name) {
        auto [it, fresh] = group_of.try_emplace(name, groups.size());
        if (fresh) groups.push_back(Group{name, {}, {}});
        return groups[it->second];
    }

    double number(const char*& q, const char* eol) {
        q = skip_space(q, eol);
        if (q < eol && *q == '+') ++q;
        double v = 0;
        if (plain_decimal(q, eol, v)) return v;
        const auto [ptr, ec] = std::from_chars(q, eol, v);
        if (ec == std::errc::result_out_of_range) {
            // Beyond the range of doubles: an infinite (or zero) coordinate, drawn as nothing.
            const char* e = q;
            while (e < eol && !is_space(*e)) ++e;
            v = std::strtod(std::string(q, e).c_str(), nullptr);
            q = e;
            return v;
        }
        if (ec != std::errc() || (ptr < eol && !is_space(*ptr))) fail("a number it cannot read");
        q = ptr;
        return v;
    }

    // The common form of a coordinate, an optional minus sign and at most 19
    // digits with at most 22 after the point, read without the general
    // parser. Both the digits as a whole number (below 2^53) and the power of
    // ten are exact doubles, so one division rounds the value correctly, as
    // the general parser does. Anything else is left to that parser.
    static bool plain_decimal(const char*& q, const char* eol, double& out) {
        static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const char* s = q;
        const bool negative = s < eol && *s == '-';
        s += negative;
        std::uint64_t digits = 0;
        int count = 0, after_point = 0;
        for (; s < eol && *s >= '0' && *s <= '9'; ++s, ++count) digits = digits * 10 + static_cast<unsigned>(*s - '0');
        if (s < eol && *s == '.') {
            for (++s; s < eol && *s >= '0' && *s <= '9'; ++s, ++count, ++after_point)
                digits = digits * 10 + static_cast<unsigned>(*s - '0');
        }
        if (count == 0 || count > 19 || after_point > 22 || digits > (std::uint64_t{1} << 53)) return false;
        if (s < eol && !is_space(*s)) return false;  // an exponent, or not a number at all
        const double v = static_cast<double>(digits) / POW10[after_point];
        out = negative ? -v : v;
        q = s;
        return true;
    }

    // A 1-based index (negative: counted back from the last one defined), 0-based on return.
    int index(const char*& q, const char* eol, std::size_t defined) {
        long long i = 0;
        const char* s = q;
        if (s < eol && *s == '+') ++s;
        // Up to 11 digits directly; longer numbers, out of range anyway,
        // and anything else go to the general parser for its verdict.
        const bool minus = s < eol && *s == '-';
        const char* const digits = s + minus;
        const char* e = digits;
        for (; e < eol && e - digits < 11 && *e >= '0' && *e <= '9'; ++e) i = i * 10 + (*e - '0');
        if (e > digits && !(e < eol && *e >= '0' && *e <= '9')) {
            if (minus) i = -i;
        } else {
            const auto [ptr, ec] = std::from_chars(s, eol, i);
            if (ec != std::errc()) fail("a face index it cannot use");
            e = ptr;
        }
        if (i == 0 || i > (1LL << 30) || i < -(1LL << 30)) fail("a face index it cannot use");
        q = e;
        const long long r = i > 0 ? i - 1 : static_cast<long long>(defined) + i;
        if (r < 0) fail("a face index it cannot use");
        return static_cast<int>(r);
    }

    [[noreturn]] void fail(const char* what) const {
        throw errors::MalformedDataError("The mesh file " + path_.string() + " has " + what + " on line " +
                                         std::to_string(line_));
    }
    [[noreturn]] void fail_file(const char* what) const {
        throw errors::MalformedDataError("The mesh file " + path_.string() + " names " + what);
    }

    fs::path path_;
    std::string text_;
    std::size_t line_ = 0;
};

std::string read_text(const fs::path& path) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) throw errors::FileSystemError("Cannot read the mesh file " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) throw errors::FileSystemError("Cannot read the mesh file " + path.string());
    if (static_cast<std::uintmax_t>(size) > MAX_FILE_BYTES) too_large(path, static_cast<std::uintmax_t>(size));
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), size);
    if (in.gcount() != size) throw errors::FileSystemError("Cannot read the mesh file " + path.string());
    return text;
}

// Materials of the named libraries (relative paths inside the mesh folder);
// a library that is missing leaves its materials out, the first definition
// of a name wins.
std::map<std::string, tinyobj::material_t> materials_of(const fs::path& folder, const std::vector<std::string>& libs) {
    std::map<std::string, tinyobj::material_t> out;
    for (const std::string& name : libs) {
        if (!inside(name)) continue;
        std::error_code ec;
        if (const std::uintmax_t size = fs::file_size(folder / name, ec); !ec && size > MAX_FILE_BYTES)
            too_large(folder / name, size);
        std::ifstream in(folder / name);
        if (!in) continue;
        std::map<std::string, int> index;
        std::vector<tinyobj::material_t> mats;
        std::string warn, err;
        tinyobj::LoadMtl(&index, &mats, &in, &warn, &err);
        for (const auto& m : mats) out.try_emplace(m.name, m);
    }
    return out;
}

}  // namespace

Scene read(const fs::path& obj_path) {
    ObjText obj(obj_path, read_text(obj_path));
    obj.parse();
    const fs::path folder = obj_path.parent_path();
    const auto materials = materials_of(folder, obj.libraries);
    const std::size_t nv = obj.positions.size() / 3;

    Scene scene;
    VertexTable table(nv);
    for (const ObjText::Group& g : obj.groups) {
        Mesh mesh;
        table.reset();
        bool any_tc = false;
        std::size_t at = 0;
        for (int count : g.face_sizes) {
            std::int32_t corner[3] = {0, 0, 0};
            for (int k = 0; k < count; ++k, at += 2) {
                const int tc = g.corners[at + 1];
                any_tc = any_tc || tc >= 0;
                const std::int32_t v = table.index(g.corners[at], tc);
                // Fan: (c0, c1, c2), (c0, c2, c3), ...
                if (k == 0) corner[0] = v;
                else if (k == 1) corner[1] = v;
                else {
                    corner[2] = v;
                    mesh.faces.push_back({corner[0], corner[1], corner[2]});
                    corner[1] = v;
                }
            }
        }
        const auto& pos = table.positions();
        const auto& tcs = table.texcoords();
        mesh.vertices.resize(pos.size());
        for (std::size_t i = 0; i < pos.size(); ++i) {
            const std::size_t p = static_cast<std::size_t>(pos[i]) * 3;
            mesh.vertices[i] = {obj.positions[p], obj.positions[p + 1], obj.positions[p + 2]};
        }
        if (any_tc) {
            std::vector<std::array<float, 2>> uv;
            uv.reserve(tcs.size());
            for (int t : tcs)
                if (t >= 0) uv.push_back({obj.texcoords[t * 2], obj.texcoords[t * 2 + 1]});
            mesh.uv = std::move(uv);
        }
        std::string name = "geometry";
        if (auto m = materials.find(g.material); m != materials.end()) {
            mesh.material = Material{m->second.name, texture_image(folder, m->second.diffuse_texname)};
            if (!m->second.name.empty()) name = m->second.name;
        }
        std::string key = name;
        for (int n = 1; scene.geometry.count(key); ++n) key = name + "_" + std::to_string(n);
        scene.geometry.emplace(key, std::move(mesh));
        scene.nodes.push_back(Node{IDENTITY, key});
    }
    return scene;
}

}  // namespace mesh_scene

#include "mesh_scene.h"

#include <tiny_obj_loader.h>

#include <charconv>
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "draw_threads.h"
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

// The corners of every material, numbered as they are joined: within one
// material, the distinct (position, texture coordinate) pairs become the
// mesh's vertices, numbered in order of first use. Each position holds the
// first (material, texture coordinate) pair it was seen with and a short
// chain of any others, so the common case (one coordinate per position)
// costs one lookup.
class VertexTable {
public:
    // Vertices of one material: position and texture index (or -1) of each.
    struct Vertices {
        std::vector<int> positions, texcoords;
    };

    // For at most `positions` positions, room made for `known` of them at
    // once and for the others as corners name them. Corners that name one
    // beyond are never merged: they make the file refused once it is
    // joined, and each still becomes a vertex in order of first use.
    VertexTable(std::size_t positions, std::size_t known) : limit_(positions), heads_(known) {}

    std::int32_t index(Vertices& group, std::int32_t group_id, int pos, int tc) {
        const auto p = static_cast<std::size_t>(pos);
        if (p >= heads_.size()) {
            if (p >= limit_) return add(group, pos, tc);
            heads_.resize(p + 1);
        }
        Entry& head = heads_[p];
        if (head.group == group_id && head.tc == tc) return head.vertex;
        if (head.group < 0) {
            head = Entry{group_id, tc, add(group, pos, tc), -1};
            return head.vertex;
        }
        for (std::int32_t e = head.next; e >= 0; e = more_[static_cast<std::size_t>(e)].next) {
            const Entry& entry = more_[static_cast<std::size_t>(e)];
            if (entry.group == group_id && entry.tc == tc) return entry.vertex;
        }
        const std::int32_t v = add(group, pos, tc);
        more_.push_back(Entry{group_id, tc, v, head.next});
        head.next = static_cast<std::int32_t>(more_.size() - 1);
        return v;
    }

private:
    static std::int32_t add(Vertices& group, int pos, int tc) {
        group.positions.push_back(pos);
        group.texcoords.push_back(tc);
        return static_cast<std::int32_t>(group.positions.size() - 1);
    }

    struct Entry {
        std::int32_t group = -1, tc = 0, vertex = 0, next = -1;  // next: into more_, or -1
    };
    std::size_t limit_;
    std::vector<Entry> heads_;  // per position; group -1 while unused
    std::vector<Entry> more_;
};

// A file's bytes followed by a line end and zero bytes: every line, the
// last one too, ends in '\n', so the scanners below stop there without
// checking for the end of the text, and may look up to 64 bytes ahead.
struct Text {
    static constexpr std::size_t PAD = 64;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;

    const char* begin() const { return bytes.get(); }
    const char* end() const { return bytes.get() + size; }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The end of a word: a space or the line's end.
bool is_break(char c) { return is_space(c) || c == '\n'; }
const char* skip_space(const char* q) {
    while (is_space(*q)) ++q;
    return q;
}
const char* line_end(const char* q, const Text& text) {
    return static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(text.end() + 1 - q)));
}
// The rest of a line, without the spaces around it.
std::string_view rest(const char* q, const Text& text) {
    q = skip_space(q);
    const char* e = line_end(q, text);
    while (e > q && is_space(e[-1])) --e;
    return {q, static_cast<std::size_t>(e - q)};
}

constexpr std::uint64_t POW10_INT[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Digits eight at a time, read as one 64-bit word: the text's padding lets
// every scan look eight bytes ahead of a digit.
std::uint64_t word_at(const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, sizeof w);
    return w;
}

// The number of decimal digits at the start of `w` (first character in the
// low byte), 0 to 8. Borrows and carries run only toward later characters,
// so every byte up to the first non-digit is judged right.
int leading_digits(std::uint64_t w) {
    constexpr std::uint64_t ZEROS = 0x3030303030303030, TOP = 0x8080808080808080, TO_TEN = 0x7676767676767676;
    const std::uint64_t t = w - ZEROS;
    const std::uint64_t non_digit = (t | (t + TO_TEN)) & TOP;
    return non_digit ? std::countr_zero(non_digit) / 8 : 8;
}

// The value of the first n digits of `w`, 1 <= n <= 8: shifted up so that
// they fill the word behind leading zeros, then combined in pairs, fours and
// eights.
std::uint64_t digits_value(std::uint64_t w, int n) {
    w = (w - 0x3030303030303030) << (8 * (8 - n));
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FF;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFF;
    return (w * 10000 + (w >> 32)) & 0xFFFFFFFF;
}

// Reads a run of digits into `value` (modulo 2^64, as digit-by-digit
// accumulation gives) and returns its length.
std::ptrdiff_t digit_run(const char*& q, std::uint64_t& value) {
    const char* const start = q;
    for (;;) {
        const std::uint64_t w = word_at(q);
        const int n = leading_digits(w);
        if (n == 0) break;
        value = value * POW10_INT[n] + digits_value(w, n);
        q += n;
        if (n < 8) break;
    }
    return q - start;
}

// Which of 64 bytes are digits, slashes, spaces (or tabs) and line ends,
// a bit each, the first byte in the lowest bit.
struct ByteKinds {
    std::uint64_t digit = 0, slash = 0, space = 0, line_end = 0;

    explicit ByteKinds(const char* q) {
        for (int k = 0; k < 4; ++k) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
            const __m128i from_zero = _mm_sub_epi8(c, _mm_set1_epi8('0'));
            const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(from_zero, _mm_set1_epi8(9)), from_zero);
            const __m128i is_space = _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\t')));
            const int shift = 16 * k;
            digit |= bits(is_digit) << shift;
            slash |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('/'))) << shift;
            space |= bits(is_space) << shift;
            line_end |= bits(_mm_cmpeq_epi8(c, _mm_set1_epi8('\n'))) << shift;
        }
    }

private:
    static std::uint64_t bits(__m128i m) { return static_cast<std::uint16_t>(_mm_movemask_epi8(m)); }
};

// The names of the material libraries, in file order: the lines whose first
// word is "mtllib". They are found before the OBJ text is read, so that the
// materials and their images can be read beside it.
std::vector<std::string> library_names(const Text& text) {
    static constexpr std::string_view KEY = "mtllib";
    std::vector<std::string> names;
    const std::string_view all(text.begin(), text.size);
    for (std::size_t at = all.find(KEY); at != std::string_view::npos; at = all.find(KEY, at + 1)) {
        std::size_t start = at;
        while (start > 0 && is_space(all[start - 1])) --start;
        if ((start > 0 && all[start - 1] != '\n') || !is_break(text.begin()[at + KEY.size()])) continue;
        std::string_view line = rest(text.begin() + at + KEY.size(), text);
        while (!line.empty()) {
            const std::size_t sp = line.find_first_of(" \t");
            names.emplace_back(line.substr(0, sp));
            line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
            while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
        }
    }
    return names;
}

// What an OBJ file holds, as far as the viewer draws it.
struct ObjMeshes {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> texcoords;  // 2 per coordinate
    // One group per material name, in order of first use ("" for faces before any usemtl).
    struct Group {
        std::string material;
        VertexTable::Vertices vertices;
        std::vector<std::array<std::int32_t, 3>> faces;  // fanned, indices into vertices
        bool any_texcoord = false;
    };
    std::vector<Group> groups;
};

// One stretch of whole lines of the OBJ text as read, before the corners of
// its faces become vertices. A stretch after the first does not know how
// many positions and coordinates come before it, so an index counted back
// from the last one defined is kept relative to the stretch: as its value
// within the stretch minus RELATIVE, always below -1 (-1 is "no texture").
struct ObjStretch {
    static constexpr int RELATIVE = 1 << 30;

    std::vector<float> positions;  // 3 per vertex
    std::vector<float> texcoords;  // 2 per coordinate
    std::vector<int> corners;      // position, texture index (or -1), per corner of the faces kept
    std::vector<int> face_sizes;   // corners per face
    // The material switches: the face they come before, and the name.
    std::vector<std::pair<std::size_t, std::string>> switches;
    // The lowest relative index within the stretch, of positions and of
    // coordinates: with those before the stretch, it must name one.
    int lowest_position = 0, lowest_texcoord = 0;
};

// The stretches joined: their positions and coordinates one after the
// other, and the corners of their faces, in file order, become the vertices
// and fanned triangles of one group per material. A file read in one go
// gives its faces and material switches here as they are read.
class ObjJoin {
public:
    // For a file of `bytes` bytes: no such file defines `bytes / 8 + 1`
    // positions ("v 0 0 0" and its line end).
    ObjJoin(const fs::path& path, std::size_t bytes) : path_(path), table_(bytes / 8 + 1, 0) {}

    ObjMeshes join(std::vector<ObjStretch>& stretches) && {
        std::size_t positions = 0, texcoords = 0;
        for (const ObjStretch& s : stretches) {
            positions += s.positions.size();
            texcoords += s.texcoords.size();
        }
        out_.positions.reserve(positions);
        out_.texcoords.reserve(texcoords);
        table_ = VertexTable(positions / 3, positions / 3);
        for (ObjStretch& s : stretches) {
            const auto base_position = static_cast<int>(out_.positions.size() / 3);
            const auto base_texcoord = static_cast<int>(out_.texcoords.size() / 2);
            std::size_t at = 0, next_switch = 0;
            for (std::size_t f = 0; f <= s.face_sizes.size(); ++f) {
                for (; next_switch < s.switches.size() && s.switches[next_switch].first == f; ++next_switch)
                    material(std::move(s.switches[next_switch].second));
                if (f == s.face_sizes.size()) break;
                face(&s.corners[at], s.face_sizes[f], base_position, base_texcoord);
                at += 2 * static_cast<std::size_t>(s.face_sizes[f]);
            }
            out_.positions.insert(out_.positions.end(), s.positions.begin(), s.positions.end());
            out_.texcoords.insert(out_.texcoords.end(), s.texcoords.begin(), s.texcoords.end());
            s = ObjStretch{};
        }
        check_indices();
        return std::move(out_);
    }

    // The end of a file read in one go.
    ObjMeshes finish(ObjStretch&& whole) && {
        out_.positions = std::move(whole.positions);
        out_.texcoords = std::move(whole.texcoords);
        check_indices();
        return std::move(out_);
    }

    // A material switch: the faces that follow belong to `name`.
    void material(std::string name) {
        current_name_ = std::move(name);
        current_ = NONE;
    }

    // One face: its corners become vertices of the current group and its
    // triangles a fan, (c0, c1, c2), (c0, c2, c3), ...; indices counted back
    // are relative to stretches that begin after `base_position` positions
    // and `base_texcoord` coordinates.
    void face(const int* corners, int count, int base_position, int base_texcoord) {
        if (current_ == NONE) current_ = group(current_name_);
        ObjMeshes::Group& g = out_.groups[current_];
        const auto id = static_cast<std::int32_t>(current_);
        std::int32_t first = 0, previous = 0;
        for (int k = 0; k < count; ++k) {
            const int pos = absolute(corners[2 * k], base_position), tc = absolute(corners[2 * k + 1], base_texcoord);
            g.any_texcoord = g.any_texcoord || tc >= 0;
            const std::int32_t v = table_.index(g.vertices, id, pos, tc);
            if (k == 0) first = v;
            else if (k >= 2) g.faces.push_back({first, previous, v});
            previous = v;
        }
    }

private:
    static constexpr std::size_t NONE = SIZE_MAX;

    static int absolute(int index, int base) { return index < -1 ? base + (index + ObjStretch::RELATIVE) : index; }

    // Positive indices may name vertices defined further down the file; the
    // first corner, group by group, that names one never defined is the
    // error. That corner is the first use of the group's first such vertex,
    // as vertices are numbered in order of first use.
    void check_indices() const {
        const auto nv = static_cast<int>(out_.positions.size() / 3), nt = static_cast<int>(out_.texcoords.size() / 2);
        for (const ObjMeshes::Group& g : out_.groups)
            for (std::size_t i = 0; i < g.vertices.positions.size(); ++i) {
                if (g.vertices.positions[i] >= nv) fail_file("a vertex it does not define");
                if (g.vertices.texcoords[i] >= nt) fail_file("a texture coordinate it does not define");
            }
    }

    std::size_t group(const std::string& name) {
        auto [it, fresh] = group_of_.try_emplace(name, out_.groups.size());
        if (fresh) out_.groups.push_back(ObjMeshes::Group{name, {}, {}, false});
        return it->second;
    }

    [[noreturn]] void fail_file(const char* what) const {
        throw errors::MalformedDataError("The mesh file " + path_.string() + " names " + what);
    }

    fs::path path_;
    ObjMeshes out_;
    VertexTable table_;
    std::map<std::string, std::size_t> group_of_;
    std::string current_name_;
    std::size_t current_ = NONE;  // the group of the faces that follow, once one is kept
};

// The OBJ text is read here (positions, texture coordinates, faces and
// material switches; the libraries are found by library_names, the MTL files
// go to tinyobjloader). Numbers are converted with correct rounding to double
// and then to 32 bits, which is what a careful reader gives and keeps
// pictures independent of the parser.
class ObjText {
public:
    // Reads the lines from `begin` to `end`, whole lines of `text`; `first`
    // when they are its first lines, which makes every index absolute and
    // the line numbers of errors those of the file. With `join`, the faces
    // and material switches go there as they are read, not to the stretch.
    ObjText(const fs::path& path, const Text& text, const char* begin, const char* end, bool first,
            ObjJoin* join = nullptr)
        : path_(path), text_(text), begin_(begin), end_(end), first_(first), join_(join) {}

    ObjStretch parse() && {
        // About one vertex per 60 bytes of a typical file; only a hint.
        const auto bytes = static_cast<std::size_t>(end_ - begin_);
        positions.reserve(bytes / 20);
        texcoords.reserve(bytes / 40);
        const char* p = begin_;
        while (p < end_) {
            ++line_;
            const char* q = skip_space(p);
            const std::string_view key = keyword(q);
            if (key == "v") {
                for (int k = 0; k < 3; ++k) positions.push_back(static_cast<float>(number(q)));
            } else if (key == "vt") {
                texcoords.push_back(static_cast<float>(number(q)));
                q = skip_space(q);
                texcoords.push_back(*q != '\n' && *q != '#' ? static_cast<float>(number(q)) : 0.0f);
            } else if (key == "f") {
                face(q);
            } else if (key == "usemtl") {
                if (join_) join_->material(std::string(rest(q, text_)));
                else out_.switches.emplace_back(out_.face_sizes.size(), rest(q, text_));
            }
            p = (*q == '\n' ? q : line_end(q, text_)) + 1;
        }
        return std::move(out_);
    }

private:
    // The first word of a line, from `q` on; `q` is left behind it. The
    // three keywords of nearly every line are told from two bytes or three.
    static std::string_view keyword(const char*& q) {
        const char* const kw = q;
        if ((q[0] == 'v' || q[0] == 'f') && is_break(q[1])) {
            q += 1;
        } else if (q[0] == 'v' && q[1] == 't' && is_break(q[2])) {
            q += 2;
        } else {
            while (!is_break(*q)) ++q;
        }
        return {kw, static_cast<std::size_t>(q - kw)};
    }

    // One face's corners; faces of one or two corners draw nothing and are dropped.
    void face(const char*& q) {
        // At most 32 corners fit in 64 bytes.
        int corners[64];
        if (const int count = plain_face(q, corners); count >= 0) {
            keep_face(corners, count);
            return;
        }
        slow_corners_.clear();
        read_corners(q);
        keep_face(slow_corners_.data(), static_cast<int>(slow_corners_.size() / 2));
    }
    // A face read whole: to the join, or kept with the stretch.
    void keep_face(const int* corners, int count) {
        if (count < 3) return;
        if (join_) {
            join_->face(corners, count, 0, 0);
            return;
        }
        out_.corners.insert(out_.corners.end(), corners, corners + 2 * count);
        out_.face_sizes.push_back(count);
    }

    // The common form of a face line, read from the kinds of its bytes
    // instead of one byte after another: within 64 bytes, nothing but
    // spaces and corners of 1 to 7 digits with, after a slash, a texture
    // index of as many and anything more (a normal index) behind a second
    // slash. Every corner is then found at once, and its numbers are read
    // independently of each other. Returns the corner count, each corner's
    // position and texture index in `corners`; or -1 for any other line
    // (and a zero index), which is left for read_corners to read or refuse.
    int plain_face(const char*& q, int* corners) const {
        const ByteKinds kinds(q);
        if (!kinds.line_end) return -1;
        const int length = std::countr_zero(kinds.line_end);
        const std::uint64_t in_line = (std::uint64_t{1} << length) - 1;
        if (((kinds.digit | kinds.slash | kinds.space) & in_line) != in_line) return -1;
        const std::uint64_t word = (kinds.digit | kinds.slash) & in_line;  // the corners' bytes
        int count = 0;
        std::uint64_t starts = word & ~(word << 1), ends = ~word & (word << 1);
        for (; starts; starts &= starts - 1, ends &= ends - 1) {
            const int s = std::countr_zero(starts), e = std::countr_zero(ends);
            const int n = std::countr_one(kinds.digit >> s);
            if (n == 0 || n >= 8) return -1;
            // After the position's digits: the corner's end, or a slash and
            // then digits, a second slash or the end.
            const int p = s + n;
            int t = -1;
            if (p + 1 < e && (kinds.digit >> (p + 1) & 1)) {
                const int m = std::countr_one(kinds.digit >> (p + 1));
                if (m >= 8) return -1;
                const auto tc = digits_value(word_at(q + p + 1), m);
                if (tc == 0) return -1;
                t = static_cast<int>(tc) - 1;
            }
            const auto v = digits_value(word_at(q + s), n);
            if (v == 0) return -1;
            corners[2 * count] = static_cast<int>(v) - 1;
            corners[2 * count + 1] = t;
            ++count;
        }
        q += length;
        return count;
    }

    // A face's corners, one byte after another, into slow_corners_.
    void read_corners(const char*& q) {
        for (;;) {
            q = skip_space(q);
            if (*q == '\n' || *q == '#') break;
            const int v = index(q, positions.size() / 3, out_.lowest_position);
            int t = -1;
            if (*q == '/') {
                ++q;
                if (!is_break(*q) && *q != '/') t = index(q, texcoords.size() / 2, out_.lowest_texcoord);
                if (*q == '/') {  // a normal index, not used
                    ++q;
                    while (!is_break(*q)) ++q;
                }
            }
            if (!is_break(*q)) fail("a face corner it cannot read");
            slow_corners_.push_back(v);
            slow_corners_.push_back(t);
        }
    }

    // Inlined into the line loop, which reads a few hundred thousand numbers
    // a model: the common form costs no call.
    [[gnu::always_inline]] double number(const char*& q) {
        q = skip_space(q);
        if (*q == '+') ++q;
        double v = 0;
        if (plain_decimal(q, v)) return v;
        return general_number(q);
    }
    // Every other form, as the general parser reads it or refuses it.
    [[gnu::noinline]] double general_number(const char*& q) {
        double v = 0;
        const char* const eol = line_end(q, text_);
        const auto [ptr, ec] = std::from_chars(q, eol, v);
        if (ec == std::errc::result_out_of_range) {
            // Beyond the range of doubles: an infinite (or zero) coordinate, drawn as nothing.
            const char* e = q;
            while (!is_break(*e)) ++e;
            v = std::strtod(std::string(q, e).c_str(), nullptr);
            q = e;
            return v;
        }
        if (ec != std::errc() || !is_break(*ptr)) fail("a number it cannot read");
        q = ptr;
        return v;
    }

    // The common form of a coordinate, an optional minus sign and at most 19
    // digits with at most 22 after the point, read without the general
    // parser. Both the digits as a whole number (below 2^53) and the power of
    // ten are exact doubles, so one division rounds the value correctly, as
    // the general parser does. Anything else is left to that parser.
    [[gnu::always_inline]] static bool plain_decimal(const char*& q, double& out) {
        static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const char* s = q;
        const bool negative = *s == '-';
        s += negative;
        // At most eight digits, with or without a point among them, as one
        // word: the digits before the point, then those after it.
        const std::uint64_t w = word_at(s);
        if (const int before = leading_digits(w); before < 8) {
            const bool point = s[before] == '.';
            const std::uint64_t w2 = point ? word_at(s + before + 1) : 0;
            const int after = point ? leading_digits(w2) : 0;
            const char* const e = s + before + point + after;
            if (before + after > 0 && before + after <= 8 && is_break(*e)) {
                const std::uint64_t low = w & ((std::uint64_t{1} << (8 * before)) - 1);
                const std::uint64_t all = after ? low | (w2 << (8 * before)) : low;
                const double v = static_cast<double>(digits_value(all, before + after)) / POW10[after];
                out = with_sign(v, negative);
                q = e;
                return true;
            }
        }
        std::uint64_t digits = 0;
        std::ptrdiff_t count = digit_run(s, digits), after_point = 0;
        if (*s == '.') {
            ++s;
            after_point = digit_run(s, digits);
            count += after_point;
        }
        if (count == 0 || count > 19 || after_point > 22 || digits > (std::uint64_t{1} << 53)) return false;
        if (!is_break(*s)) return false;  // an exponent, or not a number at all
        const double v = static_cast<double>(digits) / POW10[after_point];
        out = with_sign(v, negative);
        q = s;
        return true;
    }

    // The sign set from its bit: signs follow no pattern in a mesh, and a
    // branch on them is mispredicted about as often as not.
    static double with_sign(double v, bool negative) {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | std::uint64_t{negative} << 63);
    }

    // A 1-based index (negative: counted back from the last one defined), 0-based on return.
    int index(const char*& q, std::size_t defined, int& lowest) const {
        long long i = 0;
        const char* s = q;
        if (*s == '+') ++s;
        // Up to 11 digits directly; longer numbers, out of range anyway,
        // and anything else go to the general parser for its verdict.
        const bool minus = *s == '-';
        const char* const digits = s + minus;
        const char* e = digits;
        const std::uint64_t w = word_at(digits);
        if (const int n = leading_digits(w); n > 0 && n < 8) {
            i = static_cast<long long>(digits_value(w, n));
            e += n;
        } else {
            for (; e - digits < 11 && is_digit(*e); ++e) i = i * 10 + (*e - '0');
        }
        if (e > digits && !is_digit(*e)) {
            if (minus) i = -i;
        } else {
            const auto [ptr, ec] = std::from_chars(s, line_end(s, text_), i);
            if (ec != std::errc()) fail("a face index it cannot use");
            e = ptr;
        }
        if (i == 0 || i > (1LL << 30) || i < -(1LL << 30)) fail("a face index it cannot use");
        q = e;
        if (i > 0) return static_cast<int>(i - 1);
        const long long r = static_cast<long long>(defined) + i;
        if (first_) {
            if (r < 0) fail("a face index it cannot use");
            return static_cast<int>(r);
        }
        lowest = std::min(lowest, static_cast<int>(r));
        return static_cast<int>(r - ObjStretch::RELATIVE);
    }

    [[noreturn]] void fail(const char* what) const {
        throw errors::MalformedDataError("The mesh file " + path_.string() + " has " + what + " on line " +
                                         std::to_string(line_));
    }
    fs::path path_;
    const Text& text_;
    const char* begin_;
    const char* end_;
    bool first_;
    ObjJoin* join_;
    std::size_t line_ = 0;
    ObjStretch out_;
    std::vector<int> slow_corners_;  // what read_corners finds; its room is reused from face to face
    std::vector<float>& positions = out_.positions;
    std::vector<float>& texcoords = out_.texcoords;
};

// Starts `work` on a thread of its own or, when no thread can be had, does
// it here and now.
std::jthread beside(const std::function<void()>& work) {
    try {
        return std::jthread(work);
    } catch (const std::system_error&) {
        work();
        return {};
    }
}

// The threads that may read stretches of one file at once: the processors
// this process may run on, at most 4, and one per MiB of text so that
// small files are read in one go.
std::size_t stretch_count(std::size_t bytes) {
    const auto allowed = static_cast<std::size_t>(cpu_viewer::usable_cores());
    return std::clamp<std::size_t>(std::min(allowed, bytes >> 20), 1, 4);
}

// The OBJ text read: joined already when read in one go, or in stretches to
// be joined once the text is let go of.
struct ObjRead {
    std::optional<ObjMeshes> joined;
    std::vector<ObjStretch> stretches;
};

// The OBJ text in stretches of whole lines, read side by side, when there
// are processors for it. Any error, and any index counted back beyond the
// file's start, sends the whole text to a single reader from the start,
// which finds the first error and its line exactly as reading in one go does.
ObjRead read_obj(const fs::path& path, const Text& text) {
    const std::size_t count = stretch_count(text.size);
    std::vector<const char*> cuts{text.begin()};
    for (std::size_t k = 1; k < count; ++k) {
        const char* at = text.begin() + text.size / count * k;
        if (at > cuts.back()) at = line_end(at, text) + 1;
        if (at > cuts.back() && at < text.end()) cuts.push_back(at);
    }
    cuts.push_back(text.end());
    auto whole = [&] {
        ObjJoin join(path, text.size);
        ObjStretch all = ObjText(path, text, text.begin(), text.end(), true, &join).parse();
        return ObjRead{std::move(join).finish(std::move(all)), {}};
    };
    if (cuts.size() == 2) return whole();

    std::vector<ObjStretch> stretches(cuts.size() - 1);
    std::vector<char> failed(stretches.size(), 0);
    {
        std::vector<std::jthread> readers;
        for (std::size_t k = 0; k < stretches.size(); ++k) {
            auto read_one = [&, k] {
                try {
                    stretches[k] = ObjText(path, text, cuts[k], cuts[k + 1], k == 0).parse();
                } catch (...) {
                    failed[k] = 1;
                }
            };
            if (k + 1 < stretches.size()) readers.push_back(beside(read_one));
            else read_one();
        }
    }
    std::size_t positions = 0, texcoords = 0;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        if (failed[k] || static_cast<long long>(positions) + stretches[k].lowest_position < 0 ||
            static_cast<long long>(texcoords) + stretches[k].lowest_texcoord < 0) {
            stretches.clear();
            return whole();
        }
        positions += stretches[k].positions.size() / 3;
        texcoords += stretches[k].texcoords.size() / 2;
    }
    return ObjRead{std::nullopt, std::move(stretches)};
}

Text read_text(const fs::path& path) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || fs::is_directory(path, ec)) throw errors::FileSystemError("Cannot read the mesh file " + path.string());
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || !in) throw errors::FileSystemError("Cannot read the mesh file " + path.string());
    if (static_cast<std::uintmax_t>(size) > MAX_FILE_BYTES) too_large(path, static_cast<std::uintmax_t>(size));
    Text text;
    text.size = static_cast<std::size_t>(size);
    text.bytes = std::make_unique_for_overwrite<char[]>(text.size + Text::PAD);
    in.read(text.bytes.get(), size);
    if (in.gcount() != size) throw errors::FileSystemError("Cannot read the mesh file " + path.string());
    text.bytes[text.size] = '\n';
    std::memset(text.bytes.get() + text.size + 1, 0, Text::PAD - 1);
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

// The materials of a mesh file and the images they name, read on a thread
// of their own while the OBJ text is parsed; an error is kept for the
// reader to raise after the errors of the OBJ text itself.
struct Library {
    std::map<std::string, tinyobj::material_t> materials;
    std::map<std::string, std::optional<png_io::Image>> images;  // by texture name
    std::exception_ptr error;

    void read(const fs::path& folder, const Text& text) {
        try {
            materials = materials_of(folder, library_names(text));
            for (const auto& [name, m] : materials)
                if (!images.count(m.diffuse_texname)) images.emplace(m.diffuse_texname, texture_image(folder, m.diffuse_texname));
        } catch (...) {
            error = std::current_exception();
        }
    }
};

}  // namespace

Scene read(const fs::path& obj_path) {
    const fs::path folder = obj_path.parent_path();
    Library library;
    ObjRead read;
    {
        // The text is let go as soon as it is read, before the meshes are
        // made; the thread is joined before it, and before the OBJ text's own
        // errors leave this block.
        const Text text = read_text(obj_path);
        const std::jthread materials = beside([&] { library.read(folder, text); });
        read = read_obj(obj_path, text);
    }
    ObjMeshes obj = read.joined ? std::move(*read.joined) : ObjJoin(obj_path, 0).join(read.stretches);
    if (library.error) std::rethrow_exception(library.error);
    // Each image goes to the last group that draws it; the others get copies.
    std::map<std::string, std::size_t> uses;
    for (const ObjMeshes::Group& g : obj.groups)
        if (auto m = library.materials.find(g.material); m != library.materials.end()) ++uses[m->second.diffuse_texname];
    Scene scene;
    for (ObjMeshes::Group& g : obj.groups) {
        Mesh mesh;
        mesh.faces = std::move(g.faces);
        const auto& pos = g.vertices.positions;
        mesh.vertices.resize(pos.size());
        for (std::size_t i = 0; i < pos.size(); ++i) {
            const std::size_t p = static_cast<std::size_t>(pos[i]) * 3;
            mesh.vertices[i] = {obj.positions[p], obj.positions[p + 1], obj.positions[p + 2]};
        }
        if (g.any_texcoord) {
            std::vector<std::array<float, 2>> uv;
            uv.reserve(pos.size());
            for (int t : g.vertices.texcoords)
                if (t >= 0) uv.push_back({obj.texcoords[t * 2], obj.texcoords[t * 2 + 1]});
            mesh.uv = std::move(uv);
        }
        std::string name = "geometry";
        if (auto m = library.materials.find(g.material); m != library.materials.end()) {
            std::optional<png_io::Image>& image = library.images.at(m->second.diffuse_texname);
            mesh.material = Material{m->second.name, --uses[m->second.diffuse_texname] ? image : std::move(image)};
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

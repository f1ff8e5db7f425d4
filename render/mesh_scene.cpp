#include "mesh_scene.h"

#include <tiny_obj_loader.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sched.h>
#include <exception>
#include <mutex>
#include <thread>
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

// The processors this process may run on (taskset and the like can limit them).
std::size_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Calls fn(0) .. fn(count − 1), on this thread and up to seven more (never
// more than the processors this process may use), all joined before it
// returns; the first exception thrown is raised again here.
template <class Fn>
void for_each_at_once(std::size_t count, Fn fn) {
    const std::size_t helpers = std::min<std::size_t>({count, available_cores(), 8}) - (count > 0);
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        try {
            for (std::size_t i; (i = next++) < count;) fn(i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// The OBJ text is read here (positions, texture coordinates, faces, material
// switches and material libraries); the MTL files go to tinyobjloader. Numbers
// are converted with correct rounding to double and then to 32 bits, which
// is what a careful reader gives and keeps pictures independent of the parser.
class ObjText {
public:
    ObjText(const fs::path& path, std::string_view text) : path_(path), text_(text) {}

    std::vector<float> positions;  // 3 per vertex
    std::vector<float> texcoords;  // 2 per coordinate
    std::vector<std::string> libraries;
    // One group per material name, in order of first use ("" for faces before any usemtl).
    struct Group {
        std::string material;
        // Runs of faces, each within one piece of the file: corner values are
        // a position index and a texture index (or -1) per corner.
        struct Slice {
            const int* corners;
            const int* face_sizes;
            std::size_t faces;
        };
        std::vector<Slice> slices;
    };
    std::vector<Group> groups;

    // Large files are read in pieces, several at once, each piece on its own
    // (its vertices, coordinates and faces, with indices that count back from
    // a piece's own end fixed up once the earlier pieces are known), then
    // joined in file order. The result, errors and their line numbers
    // included, is the same as reading the file from start to end.
    void parse() {
        pieces_ = split();
        std::vector<Piece>& pieces = pieces_;
        for_each_at_once(pieces.size(), [&](std::size_t i) { pieces[i].read(); });
        join(pieces);
        // Positive indices may name vertices defined further down the file.
        const auto nv = static_cast<int>(positions.size() / 3), nt = static_cast<int>(texcoords.size() / 2);
        for (const Group& g : groups)
            for (const Group::Slice& sl : g.slices) {
                const int* c = sl.corners;
                for (std::size_t f = 0; f < sl.faces; c += 2 * sl.face_sizes[f++])
                    for (int k = 0; k < 2 * sl.face_sizes[f]; k += 2) {
                        if (c[k] >= nv) fail_file("a vertex it does not define");
                        if (c[k + 1] >= nt) fail_file("a texture coordinate it does not define");
                    }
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
        if (fresh) groups.push_back(Group{name, {}});
        return groups[it->second];
    }

    // Pieces of at least this size, and at most this many.
    static constexpr std::size_t PIECE_BYTES = 1 << 20;
    static constexpr std::size_t MAX_PIECES = 8;

    // A run of whole lines of the text and what they define.
    struct Piece {
        const char* begin = nullptr;
        const char* end = nullptr;
        std::vector<float> positions, texcoords;
        std::vector<std::string> libraries;
        std::vector<int> corners;  // as in Group
        std::vector<int> face_sizes;
        // The faces from one material switch (or the piece's start) to the next.
        struct Segment {
            bool named;  // false: the material in use where the piece starts
            std::string material;
            std::size_t corners_end, faces_end;
        };
        std::vector<Segment> segments;
        // Corners whose index counts back from the end of what was defined
        // before it: they hold the count within this piece until joined.
        struct Backward {
            std::size_t at, line;
            int value;  // the index counted from this piece's start (may be negative)
            bool kept;  // false when its face was dropped or could not be read
        };
        std::vector<Backward> backward;
        std::size_t lines = 0;
        const char* error = nullptr;  // the first line that cannot be read ends the piece
        std::size_t error_line = 0;

        struct Unreadable {
            const char* what;
        };
        [[noreturn]] static void fail(const char* what) { throw Unreadable{what}; }

        void read() {
            try {
                read_lines();
            } catch (const Unreadable& e) {
                error = e.what;
                error_line = lines;
                drop_backward();
            }
            segments.push_back(Segment{false, {}, corners.size(), face_sizes.size()});
            // The last segment ends here; each one's start is the previous one's end.
            finish_segments();
        }

        void read_lines() {
            const char* p = begin;
            std::vector<int> face;
            // About one vertex per 60 bytes of a typical file; only a hint.
            positions.reserve(static_cast<std::size_t>(end - begin) / 20);
            texcoords.reserve(static_cast<std::size_t>(end - begin) / 40);
            corners.reserve(static_cast<std::size_t>(end - begin) / 10);
            face_sizes.reserve(static_cast<std::size_t>(end - begin) / 60);
            while (p < end) {
                ++lines;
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
                        const int v = index(q, eol, positions.size() / 3, corners.size() + face.size());
                        int t = -1;
                        if (q < eol && *q == '/') {
                            ++q;
                            if (q < eol && *q != '/' && !is_space(*q))
                                t = index(q, eol, texcoords.size() / 2, corners.size() + face.size() + 1);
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
                        corners.insert(corners.end(), face.begin(), face.end());
                        face_sizes.push_back(static_cast<int>(face.size() / 2));
                    } else {
                        drop_backward();
                    }
                } else if (key == "usemtl") {
                    segments.push_back(Segment{false, {}, corners.size(), face_sizes.size()});
                    segments.push_back(Segment{true, std::string(rest(q, eol)), 0, 0});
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
        }

        // Segments were pushed as (end marker, next start) pairs; make each
        // one a named or unnamed run with its own end.
        void finish_segments() {
            std::vector<Segment> done;
            Segment current{false, {}, 0, 0};
            for (Segment& s : segments) {
                if (s.named) {
                    current = Segment{true, std::move(s.material), 0, 0};
                } else {
                    current.corners_end = s.corners_end;
                    current.faces_end = s.faces_end;
                    done.push_back(current);
                }
            }
            segments = std::move(done);
        }

        // The backward corners of a face that is not kept are still checked
        // when joined, as reading from the start would, but not written.
        void drop_backward() {
            for (auto b = backward.rbegin(); b != backward.rend() && b->at >= corners.size(); ++b) b->kept = false;
        }

        // A 1-based index (negative: counted back from the last one defined),
        // 0-based on return. `at` is where the corner's value will stand.
        int index(const char*& q, const char* eol, std::size_t defined, std::size_t at) {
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
            if (i > 0) return static_cast<int>(i - 1);
            const int value = static_cast<int>(static_cast<long long>(defined) + i);
            backward.push_back(Backward{at, lines, value, true});
            return value;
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

    };

    // Whole lines, in pieces of at least PIECE_BYTES.
    std::vector<Piece> split() const {
        const std::size_t size = text_.size();
        // No more pieces than processors to read them: on one, the whole text is one piece.
        const std::size_t count = std::clamp<std::size_t>(size / PIECE_BYTES, 1, std::min(MAX_PIECES, available_cores()));
        std::vector<Piece> pieces;
        const char* const text = text_.data();
        const char* start = text;
        for (std::size_t k = 1; k <= count; ++k) {
            const char* stop = text + size;
            if (k < count) {
                const char* at = std::max(start, text + size * k / count);
                const void* nl = std::memchr(at, '\n', static_cast<std::size_t>(text + size - at));
                stop = nl ? static_cast<const char*>(nl) + 1 : text + size;
            }
            if (stop > start || pieces.empty()) {
                pieces.emplace_back();
                pieces.back().begin = start;
                pieces.back().end = stop;
            }
            start = stop;
        }
        return pieces;
    }

    // The pieces in file order: backward indices fixed up, materials carried
    // from piece to piece, and the first error in the file raised.
    void join(std::vector<Piece>& pieces) {
        std::map<std::string, std::size_t> group_of;
        std::string current_name;
        std::size_t nv = 0, nt = 0, line = 0;
        for (Piece& piece : pieces) {
            for (const Piece::Backward& b : piece.backward) {
                // Corner values alternate: position index, then texture index.
                const std::size_t defined = b.at % 2 == 0 ? nv : nt;
                const long long r = static_cast<long long>(defined) + b.value;
                if (r < 0) fail_at(line + b.line, "a face index it cannot use");
                if (b.kept) piece.corners[b.at] = static_cast<int>(r);
            }
            if (piece.error) fail_at(line + piece.error_line, piece.error);
            const std::size_t piece_nv = piece.positions.size() / 3, piece_nt = piece.texcoords.size() / 2;
            if (positions.empty()) positions = std::move(piece.positions);
            else positions.insert(positions.end(), piece.positions.begin(), piece.positions.end());
            if (texcoords.empty()) texcoords = std::move(piece.texcoords);
            else texcoords.insert(texcoords.end(), piece.texcoords.begin(), piece.texcoords.end());
            for (std::string& l : piece.libraries) libraries.push_back(std::move(l));
            std::size_t corner = 0, face = 0;
            for (const Piece::Segment& s : piece.segments) {
                if (s.named) current_name = s.material;
                if (s.faces_end > face) {
                    group(group_of, current_name)
                        .slices.push_back({piece.corners.data() + corner, piece.face_sizes.data() + face, s.faces_end - face});
                }
                corner = s.corners_end;
                face = s.faces_end;
            }
            nv += piece_nv;
            nt += piece_nt;
            line += piece.lines;
        }
    }

    [[noreturn]] void fail_at(std::size_t line, const char* what) const {
        throw errors::MalformedDataError("The mesh file " + path_.string() + " has " + what + " on line " +
                                         std::to_string(line));
    }
    [[noreturn]] void fail_file(const char* what) const {
        throw errors::MalformedDataError("The mesh file " + path_.string() + " names " + what);
    }

    fs::path path_;
    std::string_view text_;
    std::vector<Piece> pieces_;  // hold what the groups' slices point into
};

// The mesh file's bytes, mapped rather than copied.
class FileText {
public:
    explicit FileText(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            throw errors::FileSystemError("Cannot read the mesh file " + path.string());
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p == MAP_FAILED) {
                ::close(fd);
                throw errors::FileSystemError("Cannot read the mesh file " + path.string());
            }
            data_ = static_cast<const char*>(p);
        }
        ::close(fd);
    }
    ~FileText() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    std::string_view text() const { return {data_ ? data_ : "", size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Materials of the named libraries (relative paths inside the mesh folder);
// a library that is missing leaves its materials out, the first definition
// of a name wins.
std::map<std::string, tinyobj::material_t> materials_of(const fs::path& folder, const std::vector<std::string>& libs) {
    std::map<std::string, tinyobj::material_t> out;
    for (const std::string& name : libs) {
        if (!inside(name)) continue;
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
    const FileText file(obj_path);
    ObjText obj(obj_path, file.text());
    obj.parse();
    const fs::path folder = obj_path.parent_path();
    const auto materials = materials_of(folder, obj.libraries);
    const std::size_t nv = obj.positions.size() / 3;

    // The groups' texture images, decoded at once.
    std::vector<std::optional<png_io::Image>> images(obj.groups.size());
    for_each_at_once(obj.groups.size(), [&](std::size_t i) {
        if (auto m = materials.find(obj.groups[i].material); m != materials.end())
            images[i] = texture_image(folder, m->second.diffuse_texname);
    });

    Scene scene;
    VertexTable table(nv);
    for (std::size_t gi = 0; gi < obj.groups.size(); ++gi) {
        const ObjText::Group& g = obj.groups[gi];
        Mesh mesh;
        table.reset();
        bool any_tc = false;
        for (const ObjText::Group::Slice& sl : g.slices) {
            std::size_t at = 0;
            for (std::size_t f = 0; f < sl.faces; ++f) {
                const int count = sl.face_sizes[f];
                std::int32_t corner[3] = {0, 0, 0};
                for (int k = 0; k < count; ++k, at += 2) {
                    const int tc = sl.corners[at + 1];
                    any_tc = any_tc || tc >= 0;
                    const std::int32_t v = table.index(sl.corners[at], tc);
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
            mesh.material = Material{m->second.name, std::move(images[gi])};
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

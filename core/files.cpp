#include "files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"

namespace fs = std::filesystem;

namespace files {

namespace {

[[noreturn]] void fs_error(const char* what, const fs::path& path, int err) {
    throw errors::FileSystemError(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

// Closes the descriptor it holds when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    // Closes now; returns 0 or the errno of the failure.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// Writes everything; returns 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The file a path names once symbolic links in its last component are
// followed; a dangling link gives the missing file it points to. Fails with
// ELOOP like the system does.
fs::path follow_links(const fs::path& path, int& err) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        fs::path to = fs::read_symlink(p, ec);
        if (ec) return p;  // whatever follows reports the failure
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    err = ELOOP;
    return p;
}

std::uint64_t random_bits() {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof r)) return r;
    // Uniqueness comes from O_EXCL; the mix only makes collisions rare.
    static std::atomic<std::uint64_t> counter{0};
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
}

// Creates a new temporary file beside `target` that no one else has opened:
// O_EXCL refuses any existing name, a symbolic link included. Returns the
// descriptor, or -1 with errno set.
int make_temporary(const fs::path& target, mode_t mode, fs::path& tmp) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Shortened so that the temporary's name stays within the system's limit.
    const std::string stem = target.filename().string().substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(random_bits() & 0xFFFFFFFFFFFFull));
        tmp = folder / ("." + stem + suffix);
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Rewrites an open file from its start and cuts it to the new length.
int rewrite_in_place(int fd, std::string_view bytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
    if (int err = write_all(fd, bytes)) return err;
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return errno;
    if (::fsync(fd) != 0) return errno;
    return 0;
}

// Makes a rename in `folder` survive a crash. A folder that cannot be opened
// or does not support syncing is left as it is: the new file is in place.
int sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return 0;
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

}  // namespace

std::string read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fs_error("Cannot read", path, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fs_error("Cannot read", path, errno);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) fs_error("Cannot write", path, errno);
    int err = write_all(fd.get(), bytes);
    if (int c = fd.close(); err == 0) err = c;
    if (err) fs_error("Cannot write", path, err);
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    int err = 0;
    const fs::path target = follow_links(path, err);
    if (err) fs_error("Cannot write", path, err);

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) fs_error("Cannot write", path, errno);
    if (exists && S_ISDIR(st.st_mode)) fs_error("Cannot write", path, EISDIR);
    // A device or a pipe is written to, never replaced by a regular file.
    if (exists && !S_ISREG(st.st_mode)) return write_file(target, bytes);

    // Opening the old file for writing (without truncating it) asks the system
    // whether the user may change it, so a read-only file stays as it is.
    Fd old;
    if (exists) {
        old.reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (old.get() < 0) fs_error("Cannot write", path, errno);
    }

    // A replacement starts private and takes the old file's bits before any
    // content goes in; a new file is made with 0666 less the umask.
    fs::path tmp;
    Fd out(make_temporary(target, exists ? 0600 : 0666, tmp));
    if (out.get() < 0) {
        err = errno;
        if (exists && (err == EACCES || err == EPERM)) {
            // The folder refuses new files but the file itself may be changed.
            if (int e = rewrite_in_place(old.get(), bytes)) fs_error("Cannot write", path, e);
            if (int e = old.close()) fs_error("Cannot write", path, e);
            return;
        }
        fs_error("Cannot write", path, err);
    }
    old.close();

    if (exists && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno;
    if (err == 0) err = write_all(out.get(), bytes);
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (int c = out.close(); err == 0) err = c;
    if (err) {
        ::unlink(tmp.c_str());
        fs_error("Cannot write", path, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        fs_error("Cannot replace", path, err);
    }
    if (int e = sync_folder(target.parent_path())) fs_error("Cannot write", path, e);
}

}  // namespace files

/*
 * Runs a table of file-writing cases, each in a forked child without root's rights, and checks
 * what the folder holds afterwards. For each case the child makes a fresh folder, lets the case's
 * setup fill it, writes through check_case and sends its findings back as text through a pipe. The
 * parent alone makes the gtest assertion, an empty text meaning success. A second test checks
 * plain reading and writing in the test process itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process as an unprivileged user (root ignores
// permission bits, and the suite may run as root); returns what the body
// returns, "" meaning all went as expected.
std::string in_unprivileged_child(const std::function<std::string()>& body) {
    // The pipe is the way back for the result: after the fork the child has its own memory, so
    // strings it changes and gtest failures it records never reach the parent.
    int p[2];
    if (::pipe(p) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(p[0]);
        std::string msg;
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("nobody");
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups. Groups left over from root could still open files the cases expect to be
            // refused.
            if (!pw || ::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
                msg = "cannot become the user nobody";
        }
        if (msg.empty()) {
            try {
                msg = body();
            } catch (const std::exception& e) {
                msg = std::string("unexpected exception: ") + e.what();
            }
        }
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print pending output twice.
        if (::write(p[1], msg.data(), msg.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string msg;
    char buf[512];
    // Reading ends when no write end is open any more, which is why the parent closed its own
    // first. Reading comes before waitpid because a child with more text than the pipe holds
    // blocks until someone reads.
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal leaves perhaps no text at all; this suffix keeps an empty result
    // from passing as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) msg += " (the child process failed)";
    return msg;
}

// Sets the mode explicitly, so the umask has no say in it, and only after writing, since a file
// already made read-only would refuse the text.
void put(const fs::path& file, const std::string& text, fs::perms mode) {
    files::write_file(file, text);
    fs::permissions(file, mode);
}

// The fixed temporary name an earlier version used, which it followed when a
// link was planted there.
std::string old_temporary() { return "prefs.json.tmp-" + std::to_string(::getpid()); }
// A marker for the table, which is built in the parent: the real name holds the process id of the
// child, not known until the case runs.
constexpr const char* OLD_TEMPORARY = "<old temporary>";

struct Expected {
    std::string name;     // relative to the case's folder, or OLD_TEMPORARY
    const char* content;  // nullptr: a symbolic link, which must still be one
    // The value unknown means that the mode is not checked.
    fs::perms mode = fs::perms::unknown;
};

constexpr auto rw_r_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr auto rw_only = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto r_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr auto r_x = r_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

struct Case {
    const char* name;
    // Runs in the child, after the umask is set, with the case's empty folder as argument.
    std::function<void(const fs::path&)> setup;
    const char* dest;
    const char* error;  // nullptr when the write succeeds, else what the message says after the file name
    std::vector<Expected> after;  // every file the folder holds afterwards: no temporary is left
    std::size_t size_limit = 0;   // largest file the process may write, 0 for none
};

std::string check_case(const Case& c, const fs::path& dir) {
    std::string problems;
    const fs::path dest = dir / c.dest;
    // With a limit of 4096 the text is 16384 bytes, so the write is bound to fail partway;
    // otherwise three bytes will do.
    const std::string bytes = c.size_limit ? std::string(c.size_limit * 4, 'x') : std::string("new");
    if (c.size_limit) {
        // By default this signal kills the process at the size limit; ignored, it lets the write
        // fail with "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{c.size_limit, c.size_limit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    try {
        files::write_file_atomic(dest, bytes);
        if (c.error) problems += "no error; ";
    } catch (const errors::FileSystemError& e) {
        // Path and reason must stand together in the message. Exceptions of other kinds pass
        // through to in_unprivileged_child, which reports them.
        const std::string want = dest.string() + ": " + (c.error ? c.error : "");
        if (!c.error || std::string(e.what()).find(want) == std::string::npos)
            problems += std::string("error '") + e.what() + "'; ";
    }
    if (c.size_limit) {
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    // Maps each file or link found to whether the case expected it; names still false at the end
    // are leftovers such as temporaries.
    std::map<std::string, bool> seen;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory() || entry.is_symlink()) seen[entry.path().lexically_relative(dir).string()] = false;
    for (Expected x : c.after) {
        // The setup ran in this same process, so the process id gives the same name here as it did
        // there. x is a copy, so the table keeps its marker.
        if (x.name == OLD_TEMPORARY) x.name = old_temporary();
        const fs::path f = dir / x.name;
        if (!seen.count(x.name)) {
            problems += x.name + " missing; ";
            continue;
        }
        seen[x.name] = true;
        // is_symlink looks at the link itself, so this holds for dangling links too, while the
        // content and mode checks below follow a link to its target.
        if (fs::is_symlink(f) != (x.content == nullptr)) problems += x.name + " link changed; ";
        if (x.content && files::read_file(f) != x.content)
            problems += x.name + " holds '" + files::read_file(f) + "'; ";
        if (x.mode != fs::perms::unknown && fs::status(f).permissions() != x.mode)
            problems += x.name + " mode changed; ";
    }
    for (const auto& [name, expected] : seen)
        if (!expected) problems += name + " left behind; ";
    return problems;
}

TEST(file_writes, atomic_write_cases) {
    // The child's umask is 027, so the first case expects 0666 less 027, which is 0640: read and
    // write for the owner, read for the group.
    const Case cases[] = {
        {"a new file gets 0666 less the umask", [](const fs::path&) {}, "prefs.json", nullptr,
         {{"prefs.json", "new", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}}},
        {"a replaced file keeps its private mode",
         [](const fs::path& d) { put(d / "prefs.json", "old", rw_only); }, "prefs.json", nullptr,
         {{"prefs.json", "new", rw_only}}},
        {"a file at the old temporary name is not followed",
         [](const fs::path& d) {
             put(d / "victim", "keep", rw_r_r);
             // The target is relative to the link's own folder. Had the write gone through this
             // link, "victim" would hold "new" instead of "keep".
             fs::create_symlink("victim", d / old_temporary());
         },
         "prefs.json", nullptr, {{"prefs.json", "new"}, {"victim", "keep"}, {OLD_TEMPORARY, nullptr}}},
        {"a link is followed and its target replaced",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             put(d / "real" / "prefs.json", "old", rw_only);
             fs::create_symlink("real/prefs.json", d / "prefs.json");
         },
         "prefs.json", nullptr, {{"prefs.json", nullptr}, {"real/prefs.json", "new", rw_only}}},
        {"a dangling link gets its target made",
         [](const fs::path& d) { fs::create_symlink("target.json", d / "prefs.json"); }, "prefs.json", nullptr,
         {{"prefs.json", nullptr}, {"target.json", "new"}}},
        {"a read-only file stays unchanged",
         [](const fs::path& d) { put(d / "prefs.json", "old", r_only); }, "prefs.json", "Permission denied",
         {{"prefs.json", "old", r_only}}},
        {"a read-only folder's writable file is written in place",
         [](const fs::path& d) {
             fs::create_directory(d / "ro");
             // The old text is longer than "new", so writing in place must also cut the file
             // short. The folder is closed only afterwards, as making a file in it needs write
             // permission.
             put(d / "ro" / "prefs.json", "old and longer", rw_only);
             fs::permissions(d / "ro", r_x);
         },
         "ro/prefs.json", nullptr, {{"ro/prefs.json", "new", rw_only}}},
        {"a read-only folder refuses a new file",
         [](const fs::path& d) {
             fs::create_directory(d / "ro");
             fs::permissions(d / "ro", r_x);
         },
         "ro/prefs.json", "Permission denied", {}},
        {"a failed write leaves the old file whole",
         [](const fs::path& d) { put(d / "prefs.json", "old", rw_only); }, "prefs.json", "File too large",
         {{"prefs.json", "old", rw_only}}, 4096},
        {"a missing folder", [](const fs::path&) {}, "missing/prefs.json", "No such file or directory", {}},
        {"a folder in the file's place", [](const fs::path& d) { fs::create_directory(d / "prefs.json"); },
         "prefs.json", "Is a directory", {}},
    };
    for (const Case& c : cases) {
        // A child for each case keeps its umask, size limit and user from reaching the next case
        // or the other tests.
        const std::string problems = in_unprivileged_child([&]() -> std::string {
            ::umask(027);
            std::string tmpl = (fs::temp_directory_path() / "gustfold-files-XXXXXX").string();
            // mkdtemp replaces the X's in tmpl itself, so the path is taken from it afterwards.
            // Made in the child, the folder belongs to the unprivileged user.
            if (!::mkdtemp(tmpl.data())) return "no temporary folder";
            const fs::path dir = tmpl;
            c.setup(dir);
            std::string result = check_case(c, dir);
            // Folders that a setup made read-only get their write permission back, without which
            // remove_all could not delete the files in them.
            for (const auto& entry : fs::recursive_directory_iterator(dir))
                if (entry.is_directory() && !entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all);
            fs::remove_all(dir);
            return result;
        });
        EXPECT_EQ(problems, "") << c.name;
    }
}

TEST(file_writes, read_and_plain_write_report_the_file) {
    const fs::path dir = fs::temp_directory_path() / ("gustfold-files-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    files::write_file(dir / "a.csv", "first, longer");
    // The second text is shorter, so any rest of the first would show that the file was not
    // emptied before writing.
    files::write_file(dir / "a.csv", "second");
    EXPECT_EQ(files::read_file(dir / "a.csv"), "second");
    try {
        files::read_file(dir / "nothing.json");
        ADD_FAILURE() << "no error";
    } catch (const errors::FileSystemError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read " + (dir / "nothing.json").string() + ": No such file or directory");
    }
    EXPECT_THROW(files::write_file(dir / "missing" / "a.csv", "x"), errors::FileSystemError);
    fs::remove_all(dir);
}

}  // namespace

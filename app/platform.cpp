#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

RegistryReader& reader_override() {
    static RegistryReader reader;
    return reader;
}

// The opener program found on PATH, resolved before forking so the child
// only makes async-signal-safe calls.
std::optional<std::string> find_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool set_app_identity(std::string_view) {
    // No taskbar identity call exists on this desktop.
    return false;
}

void ensure_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::optional<RegistryValue> read_user_registry(std::string_view key, std::string_view name) {
    if (reader_override()) return reader_override()(key, name);
    // There is no registry here: every value is missing.
    return std::nullopt;
}

void set_registry_reader(RegistryReader reader) { reader_override() = std::move(reader); }

std::optional<std::string> shell_open(const std::string& target) {
    std::optional<std::string> opener = find_on_path("xdg-open");
    if (!opener) return std::string("No program to open files and web addresses (xdg-open) was found.");

    // The target is one argument of its own; no shell ever sees it.
    std::vector<char*> argv = {opener->data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t child = ::fork();
    if (child < 0) return std::string(std::strerror(errno));
    if (child == 0) {
        // Detach twice so the opener is never our zombie and we never wait for it.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
            }
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("Could not start the opener.");
    return std::nullopt;
}

}  // namespace platform

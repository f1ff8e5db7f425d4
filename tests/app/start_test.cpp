// The program file started as a process: what happens before any window
// exists when the register, the toolkit libraries or the display are
// missing, and the standard streams a desktop start leaves closed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "support.h"

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::TempHome;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a copy of the program file placed in `folder`, with `display` as DISPLAY.
Outcome run_copy(const fs::path& folder, const char* display) {
    fs::copy_file(fs::path(GUSTFOLD_DIST_DIR) / "gustfold", folder / "gustfold", fs::copy_options::overwrite_existing);
    const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        const std::string program = (folder / "gustfold").string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

class Start : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home.path / "program";
        fs::create_directories(folder);
    }
    void add_register() {
        fs::copy(GUSTFOLD_TEST_DATA "/app/ch12_model_work", folder / "ch12_model_work", fs::copy_options::recursive);
    }
    void add_toolkit_libraries() {
        for (const char* lib : {"tcl", "tk"})
            fs::copy(fs::path(GUSTFOLD_DIST_DIR) / lib, folder / lib, fs::copy_options::recursive);
    }
    TempHome home;
    fs::path folder;
};

TEST_F(Start, a_missing_register_ends_the_program_with_status_1_before_any_window) {
    add_toolkit_libraries();
    // A display that does not exist: reaching the toolkit would fail differently.
    Outcome r = run_copy(folder, ":987");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("model register"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FileSystemError"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home.prefs()));
}

TEST_F(Start, the_toolkit_loads_its_libraries_from_beside_the_program) {
    add_register();
    // A "tcl" folder whose init script ends the process with a status of its
    // own: that status shows the toolkit took its library from beside the
    // program, not from the system.
    test_support::spit(folder / "tcl" / "init.tcl", "puts -nonewline stderr $tcl_library; exit 7\n");
    Outcome r = run_copy(folder, std::getenv("DISPLAY"));
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, (folder / "tcl").string());
}

TEST_F(Start, an_error_escaping_start_up_is_reported_with_status_1) {
    add_register();
    add_toolkit_libraries();
    Outcome r = run_copy(folder, nullptr);  // no display at all
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Gustfold could not start"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ToolkitError: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
}

TEST(StandardStreams, missing_streams_are_opened_on_the_null_device) {
    pid_t pid = fork();
    if (pid == 0) {
        close(0);
        close(1);
        close(2);
        platform::ensure_standard_streams();
        bool ok = true;
        for (int fd = 0; fd <= 2; ++fd) ok = ok && fcntl(fd, F_GETFD) != -1;
        ok = ok && write(1, "x", 1) == 1 && write(2, "y", 1) == 1;
        char c;
        ok = ok && read(0, &c, 1) == 0;  // the null device reads as empty
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Platform, this_desktop_offers_no_taskbar_identity_and_no_registry) {
    EXPECT_FALSE(platform::set_app_identity("Tollenby.Gustfold"));
    platform::set_registry_reader({});
    EXPECT_FALSE(platform::read_user_registry("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                              "AppsUseLightTheme"));
}

TEST(Platform, shell_open_reports_a_missing_opener_instead_of_failing) {
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", "/nonexistent", 1);
    std::optional<std::string> error = platform::shell_open("https://tollenby.example/; rm -rf /");
    setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("xdg-open"), std::string::npos);
}

}  // namespace

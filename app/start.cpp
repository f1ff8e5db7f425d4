/*
 * Prepares the process, runs the window until its event loop ends, and carries the self-test that
 * drives the window from timers. start_process must succeed before run_window, which calls main
 * and turns an escaped exception into a report and exit status 1. Once the loop runs, an exception
 * in a timer callback is reported by the toolkit layer and does not reach run_window, so a failed
 * self-test check shows on standard error.
 */
#include "start.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analysis_core.h"
#include "app.h"
#include "platform.h"
#include "prefs.h"

namespace app {

namespace {

void report(const std::string& headline, const std::exception& e) {
    const std::string text = tk::error_report(headline, e);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool start_process() {
    platform::set_app_identity(APP_IDENTITY);
    // Comes before the model register is read: a file opened while descriptor 2 is free could take
    // that number and receive the error report.
    platform::ensure_standard_streams();
    try {
        const std::filesystem::path base = analysis_core::BASE();
        // The toolkit must use the script libraries shipped with the program.
        ::setenv("TCL_LIBRARY", (base / "tcl").c_str(), 1);
        ::setenv("TK_LIBRARY", (base / "tk").c_str(), 1);
        (void)analysis_core::MODELS();
    } catch (const std::exception& e) {
        report("Gustfold could not load its model register", e);
        return false;
    }
    return true;
}

void main(const char* argv0, const std::vector<std::string>& args) {
    // Declaration order matters: the timers are destroyed first, then the window their callbacks
    // refer to, then the interpreter both use.
    std::unique_ptr<tk::Interp> interp = tk::Interp::create(argv0);
    App window(*interp);
    // The self-test's timers are its own: the window never cancels them.
    tk::Timers self_test(interp->life());
    for (const std::string& a : args) {
        if (a == "--smoke-test") {
            self_test.after(500, [&window, &self_test] { test(window, self_test); });
            break;
        }
    }
    tk::Interp::main_loop();
}

int run_window(int argc, char** argv) {
    // With argc 0 the range is empty; otherwise the program name is skipped.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        main(argc > 0 ? argv[0] : "gustfold", args);
    } catch (const std::exception& e) {
        report("Gustfold could not start", e);
        return 1;
    }
    return 0;
}

void test(App& app, tk::Timers& timers) {
    app.update();
    if (!app.result) throw SelfTestFailure(app.status->text());
    app.tabs->select(app.compare);
    app.update();
    if (app.comparison.size() != analysis_core::MODELS().size()) throw SelfTestFailure("");
    app.tabs->select(app.graphs);
    app.update();
    timers.after(100, [&app, &timers] { check_graph(app, timers); });
}

// Looks again every 100 ms until a picture exists or the message begins with "Chart failed"; no
// message, or any other, means the chart is still awaited.
void check_graph(App& app, tk::Timers& timers) {
    if (!app.graph_png) {
        std::string message;
        if (app.graph_message) message = app.root.call({*app.graph_message, "cget", "-text"}).str();
        if (message.rfind("Chart failed", 0) == 0) throw SelfTestFailure(message);
        timers.after(100, [&app, &timers] { check_graph(app, timers); });
        return;
    }
    std::fputs("GUI smoke PASS\n", stdout);
    std::fflush(stdout);
    app.close();
}

}  // namespace app

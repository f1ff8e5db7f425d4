#pragma once
// Process start and the window's entry: the steps both modes share (taskbar
// identity, standard streams, toolkit library folders, the model register),
// the window mode's `main`, and the built-in self-test that "--smoke-test"
// arms. The render worker's own loop lives with the render service.

#include <string>
#include <vector>

#include "errors.h"
#include "tk_layer.h"

namespace app {

class App;

// A failed self-test check; the message says what was missing.
class SelfTestFailure : public errors::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "SelfTestFailure"; }
};

// Steps shared by both modes, before either touches the toolkit: the taskbar
// identity, the missing standard streams, TCL_LIBRARY and TK_LIBRARY set to
// the "tcl" and "tk" folders beside the program, and the model register
// read. Answers false after writing the report when the register cannot be
// loaded; the process must then exit with status 1.
bool start_process();

// Window mode: the root window, one App, the self-test when asked for, and
// the event loop until the window is destroyed. Errors that escape it are
// start-up errors.
void main(const char* argv0, const std::vector<std::string>& args);

// Window mode wrapped for the process: 0 after a normal close, 1 (with the
// report on standard error) when an error escaped start-up.
int run_window(int argc, char** argv);

// The self-test's two steps, on `app`, with timers that the window does not keep.
void test(App& app, tk::Timers& timers);
void check_graph(App& app, tk::Timers& timers);

}  // namespace app

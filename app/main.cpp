// The program file's entry. Both modes share the start steps; the window
// mode then builds the window, the worker mode runs the render worker.

#include "render_async.h"
#include "start.h"

int main(int argc, char** argv) {
    if (!app::start_process()) return 1;
    // The render worker is this same program file; it never touches the toolkit.
    if (render_async::is_worker_invocation(argc, argv)) return render_async::worker_main(argc, argv);
    return app::run_window(argc, argv);
}

// The program file's entry. Both modes share the start steps; the window
// mode then builds the window, the worker mode runs the render worker.

#include "start.h"

int main(int argc, char** argv) {
    if (!app::start_process()) return 1;
    // FIXME: worker mode: if (render_async::is_worker_invocation(argc, argv)) return render_async::worker_main(argc, argv);
    return app::run_window(argc, argv);
}

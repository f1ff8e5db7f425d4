// The worker process's side of the render service bound to the viewer: the
// one place where the service meets cpu_viewer. The window process links
// render_async alone and so never carries a path to the mesh reader's use.

#include <memory>

#include "cpu_viewer.h"
#include "render_async.h"

namespace render_async {

namespace {

class ViewerRenderer final : public JobRenderer {
public:
    Rendered render(const ViewKey& key) override {
        viewer.az = key.az;
        viewer.el = key.el;
        viewer.zoom = key.zoom;
        viewer.fixed = key.fixed;
        auto [picture, mpp] = viewer.render(key.code, key.mode, key.scale, key.dark, key.size, key.grid);
        return Rendered{picture.width, picture.height, std::move(picture.rgb), mpp};
    }
    void close() override { viewer.close(); }

private:
    cpu_viewer::Viewer viewer = [] {
        cpu_viewer::Viewer v;
        v.threads = cpu_viewer::DrawThreads::available();
        return v;
    }();
};

std::unique_ptr<JobRenderer> make_viewer() { return std::make_unique<ViewerRenderer>(); }

}  // namespace

void _worker(int job_fd, int reply_fd) { run_jobs(job_fd, reply_fd, make_viewer); }

int worker_main(int argc, char** argv) { return serve(argc, argv, make_viewer); }

}  // namespace render_async

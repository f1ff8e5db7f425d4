# The render service (window side, frame codec, the generic job loop) and the
# worker's binding to the viewer. Window code links render_async only; the
# program file, which also runs as the worker, links render_worker as well.
add_library(render_async STATIC
  ${CMAKE_CURRENT_LIST_DIR}/render_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_async.cpp)
target_include_directories(render_async PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(render_async PUBLIC analysis_core Threads::Threads)

add_library(render_worker STATIC ${CMAKE_CURRENT_LIST_DIR}/render_worker.cpp)
target_link_libraries(render_worker PUBLIC render_async cpu_viewer)

# Resampling (no drawing library), the mesh-scene reader and the viewer.
add_library(resample STATIC resample.cpp resample.h)
target_include_directories(resample PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(resample PUBLIC analysis_core)

add_library(cpu_viewer STATIC cpu_viewer.cpp cpu_viewer.h mesh_scene.cpp mesh_scene.h pixel_rules.h
  span_walk.h span_walk_kernel.h span_walk_sse2.cpp span_walk_avx2.cpp span_walk_avx512.cpp draw_threads.cpp draw_threads.h
  set_up.h set_up_lanes.h set_up_avx2.cpp set_up_avx512.cpp)
target_include_directories(cpu_viewer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(cpu_viewer PUBLIC analysis_core resample Threads::Threads PRIVATE tinyobjloader::tinyobjloader)
# Two files are built for AVX2 (multiply-adds stay unfused, as everywhere);
# they run only where the processor has it.
set_source_files_properties(span_walk_avx2.cpp set_up_avx2.cpp PROPERTIES COMPILE_OPTIONS -mavx2)
# And two for AVX-512, for processors that have it. GCC 12's own AVX-512
# header trips its uninitialised-value warning, a known false alarm.
set_source_files_properties(span_walk_avx512.cpp set_up_avx512.cpp PROPERTIES COMPILE_OPTIONS
  "-mavx2;-mavx512f;-mavx512bw;-mavx512vl;-mavx512dq;-mbmi2;-Wno-maybe-uninitialized")

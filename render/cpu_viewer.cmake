# Resampling (no drawing library), the mesh-scene reader and the viewer.
add_library(resample STATIC resample.cpp resample.h)
target_include_directories(resample PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(resample PUBLIC analysis_core)

add_library(cpu_viewer STATIC cpu_viewer.cpp cpu_viewer.h mesh_scene.cpp mesh_scene.h)
target_include_directories(cpu_viewer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(cpu_viewer PUBLIC analysis_core resample PRIVATE tinyobjloader::tinyobjloader)

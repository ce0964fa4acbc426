# The ZIP benchmark's helper: makes the SQL-like input and measures zlib's own
# level-1 deflate of it in memory (the limit the archive writer builds on).
add_executable(zip_bench_tool ${CMAKE_CURRENT_LIST_DIR}/zip_bench_tool.cpp)
target_link_libraries(zip_bench_tool PRIVATE dbv_zip)

# The ZIP benchmark's helper: makes the SQL-like input, measures zlib's and
# ISA-L's own level-1 deflate of it in memory (the limits the archive writer
# builds on) and writes a file as a member from a stream.
add_executable(zip_bench_tool ${CMAKE_CURRENT_LIST_DIR}/zip_bench_tool.cpp)
target_include_directories(zip_bench_tool PRIVATE ${ISAL_INCLUDE_DIR})
target_link_libraries(zip_bench_tool PRIVATE dbv_zip ZLIB::ZLIB ${ISAL_LIBRARY})

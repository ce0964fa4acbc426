# The S3 benchmark's helper: makes a bucket and uploads a file with
# cloud::S3Client.
if(TARGET dbv_net)
  add_executable(s3_bench_tool ${CMAKE_CURRENT_LIST_DIR}/s3_bench_tool.cpp)
  target_link_libraries(s3_bench_tool PRIVATE dbv_net)
endif()

# The encryption benchmark's helper: encrypts a file with our age encryptor
# and uploads a file by FTP with and without encryption.
if(TARGET dbv_age AND TARGET dbv_net)
  add_executable(age_bench_tool ${CMAKE_CURRENT_LIST_DIR}/age_bench_tool.cpp)
  target_link_libraries(age_bench_tool PRIVATE dbv_age dbv_net)
endif()

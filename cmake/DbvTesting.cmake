include(GoogleTest)

# The servers the tests talk to (MariaDB, FTP, HTTP) are started once per
# ctest run by the "services" fixture and stopped by its cleanup.  Their
# addresses reach the tests through the file named by DBV_SERVICES_ENV.
set(DBV_SERVICES_DIR ${CMAKE_BINARY_DIR}/services)
set(DBV_TEST_ENVIRONMENT "DBV_SERVICES_ENV=${DBV_SERVICES_DIR}/env")

add_test(NAME services_start
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/services start ${DBV_SERVICES_DIR})
set_tests_properties(services_start PROPERTIES FIXTURES_SETUP services)
add_test(NAME services_stop
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/services stop ${DBV_SERVICES_DIR})
set_tests_properties(services_stop PROPERTIES FIXTURES_CLEANUP services)

# dbv_add_gtest(<target> SOURCES ... [LIBS ...] [SERVICES])
# Builds a GoogleTest executable and registers each of its tests with CTest.
# SERVICES: the tests need the loopback servers of the services fixture.
# With DBV_TESTS OFF the executable is defined but left out of the default
# build, and nothing is registered.
function(dbv_add_gtest target)
  cmake_parse_arguments(ARG "SERVICES" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT DBV_TESTS)
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} dbv_test_support GTest::gtest GTest::gtest_main)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} dbv_test_support GTest::gtest GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(props ENVIRONMENT "${DBV_TEST_ENVIRONMENT}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERVICES)
    list(APPEND props FIXTURES_REQUIRED services)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ${props})
endfunction()

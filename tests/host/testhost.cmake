# The test host library, built from one set of sources in four variants: the
# full host, one without "Execution", one without "nContientSoupleEx", one
# without "FinConversion".
# Included by tests/CMakeLists.txt; TEST_HOST_SOURCES holds tests/host/*.cpp.
function(rurir_add_test_host target)
  add_library(${target} SHARED ${TEST_HOST_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE Threads::Threads)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/host)
endfunction()

rurir_add_test_host(rurir_testhost)
rurir_add_test_host(rurir_testhost_noexecution RURIR_TESTHOST_WITHOUT_EXECUTION=1)
rurir_add_test_host(rurir_testhost_nocontientsouple RURIR_TESTHOST_WITHOUT_CONTIENT_SOUPLE=1)
rurir_add_test_host(rurir_testhost_nofinconversion RURIR_TESTHOST_WITHOUT_FIN_CONVERSION=1)
set(RURIR_TEST_HOST_TARGETS rurir_testhost rurir_testhost_noexecution rurir_testhost_nocontientsouple
    rurir_testhost_nofinconversion)

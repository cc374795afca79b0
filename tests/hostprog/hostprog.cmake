# The host program of our own (tests/hostprog): it includes abi/, the test
# host's and the scripted driver's control headers and its own, and links no
# module code; it loads the module, the test host and the ODBC library at run
# time, by the paths of this build tree (options may name others).
# Included by tests/CMakeLists.txt after the test host and the scripted driver.
add_executable(rurir_hostprog
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/HostProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/ProgramHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/ProgramSequence.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hostprog/DemoDriver.cpp)
target_include_directories(rurir_hostprog PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(rurir_hostprog PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(rurir_hostprog PRIVATE
  RURIR_HOSTPROG_TEST_HOST="$<TARGET_FILE:rurir_testhost>"
  RURIR_HOSTPROG_MODULE="$<TARGET_FILE:rurir>"
  RURIR_HOSTPROG_SCRIPTED_DRIVER="$<TARGET_FILE:rurir_scripted_all>"
  RURIR_HOSTPROG_PASSTHROUGH="$<TARGET_FILE:rurir_passthrough>")
add_dependencies(rurir_hostprog rurir rurir_testhost rurir_scripted_all rurir_passthrough)
set_target_properties(rurir_hostprog PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hostprog)

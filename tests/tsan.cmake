# Test registration with the tsan label. Included by tests/CMakeLists.txt after
# RURIR_TSAN_TESTS is set; the test loop calls the two functions below.

# Every entry must name a test file that exists: a misspelt one would leave its
# cases out of the ThreadSanitizer run without a word.
set(RURIR_TSAN_FILTERS "")
foreach(entry IN LISTS RURIR_TSAN_TESTS)
  string(FIND "${entry}" "=" eq)
  if(eq LESS 0)
    set(file "${entry}")
    set(filter "*")
  else()
    string(SUBSTRING "${entry}" 0 ${eq} file)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${entry}" ${from} -1 filter)
  endif()
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file} OR filter STREQUAL "")
    message(FATAL_ERROR "RURIR_TSAN_TESTS: \"${entry}\" names no test file of tests/ (or an empty filter)")
  endif()
  string(MAKE_C_IDENTIFIER "${file}" key)
  set(RURIR_TSAN_FILTER_${key} "${filter}")
endforeach()

# The gtest filter of the file's threaded cases ("*" for all), "" when it has none.
function(rurir_tsan_filter src out)
  file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${src})
  string(MAKE_C_IDENTIFIER "${rel}" key)
  if(DEFINED RURIR_TSAN_FILTER_${key})
    set(${out} "${RURIR_TSAN_FILTER_${key}}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Each case in a process of its own, and every case once more in one process
# (as a developer runs the binary: no case may lean on a process of its own).
# The cases the filter names get the label tsan; the ThreadSanitizer tree
# registers only those.
function(rurir_discover_tests target filter)
  if(filter STREQUAL "")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
      PROPERTIES TIMEOUT 300 LABELS tsan)
    if(NOT RURIR_TSAN AND NOT filter STREQUAL "*")
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${filter}"
        PROPERTIES TIMEOUT 300)
    endif()
  endif()
  if(RURIR_TSAN)
    add_test(NAME ${target}.whole COMMAND ${target} --gtest_filter=${filter})
    set_tests_properties(${target}.whole PROPERTIES TIMEOUT 900 LABELS tsan)
  else()
    add_test(NAME ${target}.whole COMMAND ${target})
    set_tests_properties(${target}.whole PROPERTIES TIMEOUT 900)
  endif()
endfunction()

# Opt-in libFuzzer targets (-DRURIR_FUZZ=ON with clang). The code under test is
# compiled into the target itself, so that the fuzzer sees its coverage.
# Run: build-dir/lzw_decompress_fuzz tests/fuzz/corpus/lzw -artifact_prefix=tests/fuzz/crashes/lzw/
if(RURIR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RURIR_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  add_executable(lzw_decompress_fuzz
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/lzw_decompress_fuzz.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/foundation/LzwCodec.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/platform/Memory.cpp)
  target_include_directories(lzw_decompress_fuzz PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_options(lzw_decompress_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(lzw_decompress_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(lzw_decompress_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

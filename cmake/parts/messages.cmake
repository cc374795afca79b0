# The module's own message texts: foundation/messages/*.txt packed at build
# time by tools/msgpack into generated/rurir_messages.{h,cpp}, compiled into
# rurir_foundation. The build fails when a block lacks a message number.
add_executable(rurir_msgpack ${CMAKE_CURRENT_SOURCE_DIR}/tools/msgpack/msgpack.cpp)

set(RURIR_MSG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/foundation/messages)
set(RURIR_MSG_OUT ${CMAKE_BINARY_DIR}/generated)
set(RURIR_MSG_INPUTS
  ${RURIR_MSG_DIR}/numbers.txt ${RURIR_MSG_DIR}/labels.txt
  ${RURIR_MSG_DIR}/es.txt ${RURIR_MSG_DIR}/en.txt ${RURIR_MSG_DIR}/fr.txt)

add_custom_command(
  OUTPUT ${RURIR_MSG_OUT}/rurir_messages.cpp ${RURIR_MSG_OUT}/rurir_messages.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RURIR_MSG_OUT}
  COMMAND rurir_msgpack ${RURIR_MSG_OUT}/rurir_messages.cpp ${RURIR_MSG_OUT}/rurir_messages.h
          ${RURIR_MSG_DIR}/numbers.txt
          es=${RURIR_MSG_DIR}/es.txt,${RURIR_MSG_DIR}/labels.txt
          en=${RURIR_MSG_DIR}/en.txt,${RURIR_MSG_DIR}/labels.txt
          fr=${RURIR_MSG_DIR}/fr.txt,${RURIR_MSG_DIR}/labels.txt
  DEPENDS rurir_msgpack ${RURIR_MSG_INPUTS}
  COMMENT "Packing the module's message texts"
  VERBATIM)

target_sources(rurir_foundation PRIVATE ${RURIR_MSG_OUT}/rurir_messages.cpp ${RURIR_MSG_OUT}/rurir_messages.h)

# The packer must refuse a block that lacks a number (here: the dump labels).
add_test(NAME msgpack_refuses_a_block_without_every_number
  COMMAND rurir_msgpack ${CMAKE_BINARY_DIR}/msgpack_refused.cpp ${CMAKE_BINARY_DIR}/msgpack_refused.h
          ${RURIR_MSG_DIR}/numbers.txt es=${RURIR_MSG_DIR}/es.txt)
set_tests_properties(msgpack_refuses_a_block_without_every_number PROPERTIES WILL_FAIL TRUE)

# Checks the include rule of the module's layers over a source tree:
#   platform <- abi <- foundation <- values <- sqlaccess <- host <- sqlserver <- exports
# A folder includes only folders to its left and itself (exports/, the
# composition root, is the top layer: host/ never reaches sqlserver/ or
# exports/); module code never includes tests, benchmarks or tools. The test host (tests/host/) includes abi/ and tests/host/ only;
# the host program (tests/hostprog/) abi/, the control headers and its own.
# Usage: cmake -DROOT=<tree> -P CheckLayers.cmake. Fails naming every include
# that runs against the rule. Not a build step: it reads files only.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "CheckLayers: pass -DROOT=<source tree>")
endif()

set(layers platform abi foundation values sqlaccess host sqlserver exports)
set(outside tests bench tools)

# The layer index of a path inside the tree, or -1 when it is in no layer.
function(layer_of path out)
  set(found -1)
  set(i 0)
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${layer}/")
      set(found ${i})
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(first_folder path out)
  string(FIND "${path}" "/" slash)
  if(slash LESS 0)
    set(${out} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${path}" 0 ${slash} head)
    set(${out} "${head}" PARENT_SCOPE)
  endif()
endfunction()

# The include targets of a file, each as "line:target".
function(includes_of file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  set(result "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
    list(APPEND result "${target}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(violations "")
set(scanned 0)

set(module_files "")
foreach(layer IN LISTS layers)
  if(IS_DIRECTORY "${ROOT}/${layer}")
    file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp" "${ROOT}/${layer}/*.inc")
    list(APPEND module_files ${found})
  endif()
endforeach()
list(REMOVE_DUPLICATES module_files)

foreach(rel IN LISTS module_files)
  math(EXPR scanned "${scanned} + 1")
  layer_of("${rel}" own)
  list(GET layers ${own} own_name)
  includes_of("${ROOT}/${rel}" targets)
  foreach(target IN LISTS targets)
    first_folder("${target}" head)
    if(head STREQUAL "")
      continue()  # a system header or a generated one
    endif()
    list(FIND outside "${head}" out_index)
    if(out_index GREATER_EQUAL 0)
      list(APPEND violations "${rel} (${own_name}) includes ${target}: module code never includes ${head}/")
      continue()
    endif()
    layer_of("${target}" theirs)
    if(theirs GREATER own)
      list(GET layers ${theirs} their_name)
      list(APPEND violations "${rel} (${own_name}) includes ${target} (${their_name}): a layer includes only the layers below it")
    endif()
  endforeach()
endforeach()

# A host of our own (the test host, the host program) includes abi/, its own
# folder's headers and the listed headers of other test folders only.
function(check_host_folder folder label headers rule)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    return()
  endif()
  file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(rel IN LISTS files)
    math(EXPR scanned "${scanned} + 1")
    includes_of("${ROOT}/${rel}" targets)
    foreach(target IN LISTS targets)
      first_folder("${target}" head)
      if(head STREQUAL "" OR head STREQUAL "abi")
        continue()
      endif()
      string(FIND "${target}" "${folder}/" own_header)
      list(FIND headers "${target}" listed)
      if(own_header EQUAL 0 OR listed GREATER_EQUAL 0)
        continue()
      endif()
      list(APPEND violations "${rel} (${label}) includes ${target}: ${rule}")
    endforeach()
  endforeach()
  set(scanned ${scanned} PARENT_SCOPE)
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

check_host_folder(tests/host "test host" "" "the test host includes abi/ and its own headers only")
check_host_folder(tests/hostprog "host program"
  "tests/host/TestHostControls.h;tests/host/TestHostErrorCells.h;tests/host/TestHostIntegers.h;tests/odbc/ScriptedDriverControls.h"
  "the host program includes abi/, the control headers and its own only")

list(LENGTH violations count)
if(count GREATER 0)
  foreach(v IN LISTS violations)
    message("layer rule: ${v}")
  endforeach()
  message(FATAL_ERROR "layer rule: ${count} include(s) against the rule in ${scanned} files")
endif()
message(STATUS "layer rule: ${scanned} files follow it")

# Checks that includes only go down the layers of the tool:
#
#   fileutil -> checksum, ini -> loader (format and reader) -> idb
#            -> packer -> inspect -> app
#
# Run as `cmake -DSOURCE_DIR=<dir holding src/> -P check_layers.cmake`. Every
# `#include "<folder>/..."` of a layer's own sources must name the layer itself
# or one below it; tests, fuzz targets, benchmarks and their helpers may reach
# any layer and are not scanned. Fails listing every wrong-way include.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: SOURCE_DIR is not set")
endif()

# The layers each layer may include, besides itself.
set(_below_fileutil "")
set(_below_checksum fileutil)
set(_below_ini fileutil)
set(_below_loader fileutil checksum ini)
set(_below_idb fileutil checksum ini loader)
set(_below_packer fileutil checksum ini loader idb)
set(_below_inspect fileutil checksum ini loader idb packer)
set(_below_app fileutil checksum ini loader idb packer inspect)

# _layer_of(<path below src/> <out var>): the layer of a file (its folder), or
# "" for a folder that is no layer (the test support, say).
function(_layer_of path out)
  string(REGEX MATCH "^([^/]+)/(.*)$" _ "${path}")
  set(layer "")
  if(CMAKE_MATCH_1 MATCHES "^(fileutil|checksum|ini|loader|idb|packer|inspect|app)$")
    set(layer "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}/src" LIST_DIRECTORIES false
     "${SOURCE_DIR}/src/*")
set(_wrong "")
foreach(_file IN LISTS _files)
  if(NOT _file MATCHES "(\\.h|\\.cpp|/Property)$")
    continue()
  endif()
  if(_file MATCHES "(_test|_fuzz|_bench|_test_support|/test_image)\\.(h|cpp)$")
    continue()
  endif()
  _layer_of("${_file}" _from)
  if(_from STREQUAL "")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    if(NOT _line MATCHES "\"([^\"]+/[^\"]+)\"")
      continue()
    endif()
    set(_target "${CMAKE_MATCH_1}")
    _layer_of("${_target}" _to)
    if(_to STREQUAL _from OR (NOT _to STREQUAL "" AND _to IN_LIST _below_${_from}))
      continue()
    endif()
    if(_to STREQUAL "")
      set(_to "no layer")
    endif()
    list(APPEND _wrong "src/${_file} (${_from}) includes ${_target} (${_to})")
  endforeach()
endforeach()

if(_wrong)
  list(JOIN _wrong "\n  " _text)
  message(FATAL_ERROR "includes against the layer order:\n  ${_text}")
endif()

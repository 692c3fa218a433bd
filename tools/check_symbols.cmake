# Checks that each layer's library uses only symbols of its own layer, of the layers it may use
# (tools/layers.cmake) and of the system: a function of a higher layer declared by hand and
# called, with no include at all, is caught here.
#
#   cmake -DNM=<nm> -DLIBRARIES="files=<path>;console=<path>;..." -P tools/check_symbols.cmake
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")

# What each library defines, strongly: an inline function of a header is defined weakly wherever
# it is used, and the include check governs those.
foreach(entry IN LISTS LIBRARIES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 layer)
  list(GET pair 1 library)
  set(${layer}_library "${library}")
  execute_process(COMMAND "${NM}" --defined-only -g "${library}" OUTPUT_VARIABLE defined
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "symbols: ${NM} could not read ${library}")
  endif()
  string(REGEX MATCHALL "[ \t][TDBR] [^\n]+" lines "${defined}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t][A-Za-z] " "" symbol "${line}")
    set("defined_by_${symbol}" ${layer})
  endforeach()
endforeach()

find_program(FILT NAMES c++filt)
# A symbol as a reader writes it: demangled where c++filt is there.
function(readable symbol out)
  set(name "${symbol}")
  if(FILT)
    execute_process(COMMAND "${FILT}" "${symbol}" OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(entry IN LISTS LIBRARIES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 layer)
  execute_process(COMMAND "${NM}" -u "${${layer}_library}" OUTPUT_VARIABLE undefined)
  string(REPLACE "\n" ";" lines "${undefined}")
  set(object "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.+):$")
      set(object "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]+U (.+)$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    if(NOT DEFINED "defined_by_${symbol}")
      continue()  # the system's, or a library's
    endif()
    set(owner "${defined_by_${symbol}}")
    list(FIND ${layer}_uses "${owner}" allowed)
    if(NOT owner STREQUAL layer AND allowed EQUAL -1)
      # The object is named after its source: "lock.cpp.o" is the folder's "lock.cpp".
      string(REGEX REPLACE "[.]o$" "" source "${object}")
      readable("${symbol}" name)
      string(APPEND faults "symbols: ${${layer}_folder}/${source} (${layer}) uses ${name}, of "
                           "${owner}, which ${layer} may not use\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "${faults}What each layer may use: ARCHITECTURE.md.")
endif()
message(STATUS "symbols: each layer uses only what it may")

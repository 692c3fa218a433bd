# The symbol check catches what no include shows: a lower layer's file that declares a function
# of a higher layer by hand and calls it. A planted object of that kind, standing for the
# library of the files, must fail the check, named with its file.
#
#   cmake -DROOT=<source tree> -DSCRATCH=<a folder> -DCXX=<compiler> -DAR=<ar> -DNM=<nm>
#         -DLIBRARIES="<as tools/check_symbols.cmake takes them>" -P tests/layers/layer_symbols_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(WRITE "${SCRATCH}/planted.cpp"
     "namespace ticketing { void reset_run_state(); }\n"
     "void planted_upward_call() { ticketing::reset_run_state(); }\n")
execute_process(COMMAND "${CXX}" -c "${SCRATCH}/planted.cpp" -o "${SCRATCH}/planted.cpp.o"
                RESULT_VARIABLE built)
execute_process(COMMAND "${AR}" rcs "${SCRATCH}/librailway_files.a" "${SCRATCH}/planted.cpp.o"
                RESULT_VARIABLE archived)
if(NOT built EQUAL 0 OR NOT archived EQUAL 0)
  message(FATAL_ERROR "the planted object could not be made")
endif()
list(FILTER LIBRARIES EXCLUDE REGEX "^files=")
list(APPEND LIBRARIES "files=${SCRATCH}/librailway_files.a")
execute_process(COMMAND "${CMAKE_COMMAND}" -DNM=${NM} "-DLIBRARIES=${LIBRARIES}"
                        -P "${ROOT}/tools/check_symbols.cmake"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
  message(FATAL_ERROR "the symbol check passed a planted upward call:\n${out}")
endif()
string(FIND "${out}" "symbols: files/planted.cpp (files) uses ticketing::reset_run_state()" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the symbol check did not name the planted file:\n${out}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "symbols: the planted upward call was caught")

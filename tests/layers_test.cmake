# The layer check catches what it is there for: a copy of the tree with includes planted across
# the layers must fail it, each planted include named with its file.
#
#   cmake -DROOT=<source tree> -DSCRATCH=<a folder to use> -P tests/layers_test.cmake
cmake_minimum_required(VERSION 3.20)

include("${ROOT}/tools/layers.cmake")
file(REMOVE_RECURSE "${SCRATCH}")
foreach(folder IN LISTS railway_layer_folders)
  file(COPY "${ROOT}/${folder}" DESTINATION "${SCRATCH}")
endforeach()

# A file, and a header of a layer it must not use, planted in quotes; then the forms a compiler's
# include root cannot see: angle brackets, and paths with "..", which a quoted include finds
# beside the including file.
set(planted
    "records/date.cpp=ticketing/ticketing.hpp"
    "records/lock.cpp=app/menu.hpp"
    "console/screen.cpp=records/ticket.hpp"
    "catalogue/route.cpp=records/chooser.hpp")
set(angled "records/scan.cpp=ticketing/ticketing.hpp")
set(dotted
    "records/io.cpp=records/../ticketing/ticketing.hpp"
    "console/view.cpp=console/../records/ticket.hpp"
    "console/keys.cpp=../records/ticket.hpp")
foreach(plant IN LISTS planted angled dotted)
  string(REPLACE "=" ";" pair "${plant}")
  list(GET pair 0 file)
  list(GET pair 1 header)
  if(plant IN_LIST angled)
    file(APPEND "${SCRATCH}/${file}" "#include <${header}>\n")
  else()
    file(APPEND "${SCRATCH}/${file}" "#include \"${header}\"\n")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${SCRATCH} -P "${ROOT}/tools/check_layers.cmake"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree with planted includes:\n${out}")
endif()
foreach(plant IN LISTS planted angled dotted)
  string(REPLACE "=" ";" pair "${plant}")
  list(GET pair 0 file)
  list(GET pair 1 header)
  string(FIND "${out}" "layers: ${file} includes ${header}," at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layer check did not name ${file} and ${header}:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "layers: every planted include was caught")

# The layer check catches what it is there for: a copy of the tree with includes planted across
# the layers must fail it, each planted include named with its file; and so must a source file in
# a folder that no layer names, and a table whose row takes a file of another layer's folder.
#
#   cmake -DROOT=<source tree> -DSCRATCH=<a folder to use> -P tests/layers/layers_test.cmake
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
    "layouts/date.cpp=ticketing/ticketing.hpp"
    "files/lock.cpp=app/menu.hpp"
    "console/screen.cpp=layouts/ticket.hpp"
    "store/store.cpp=files/file_store.hpp"
    "catalogue/route.cpp=ticketing/chooser.hpp")
set(angled "files/scan.cpp=ticketing/ticketing.hpp")
set(dotted
    "files/io.cpp=files/../ticketing/ticketing.hpp"
    "console/view.cpp=console/../postgres/sql.hpp"
    "console/keys.cpp=../layouts/ticket.hpp")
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

# A folder of its own, which no row of the table names.
file(WRITE "${SCRATCH}/reports/daily.cpp" "int daily() { return 0; }\n")
# A table whose first row takes one of the files' sources into a layer of the console's folder.
file(READ "${ROOT}/tools/layers.cmake" table)
string(REPLACE "railway_row(base base" "railway_row(stray console \"^files/lock[.]cpp$\" \"\")\nrailway_row(base base"
       table "${table}")
file(WRITE "${SCRATCH}/layers.cmake" "${table}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${SCRATCH} -DTABLE=${SCRATCH}/layers.cmake
                        -P "${ROOT}/tools/check_layers.cmake"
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
foreach(expected "layers: reports/daily.cpp sits in a folder that no layer names"
                 "layers: files/lock.cpp belongs to stray, whose folder is console"
                 "layers: console names the folder console, another layer's")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layer check did not say \"${expected}\":\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "layers: every planted include, stray file and stray row was caught")

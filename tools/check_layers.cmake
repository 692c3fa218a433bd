# Checks that the folders are the layers, and that every file of the layers includes only headers
# of the layers its target links:
#
#   cmake -DROOT=<source tree> [-DTABLE=<a layer table>] -P tools/check_layers.cmake
#
# Fails, naming each file and the header it may not include, each source file in a folder that no
# layer names, each file that its row takes from another layer's folder, and each folder that two
# layers name. The table is tools/layers.cmake (TABLE, for the check's own test), from which the
# build also makes each target's sources and include root; this check sees what a compiler
# cannot: an include written with "..", and one looked up beside the including file.
cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "layers: ROOT (the source tree) is not given")
endif()
if(NOT TABLE)
  set(TABLE "${CMAKE_CURRENT_LIST_DIR}/layers.cmake")
endif()
include("${TABLE}")

set(faults "")
# One folder a layer.
set(named "")
foreach(layer IN LISTS railway_layers)
  set(folder ${${layer}_folder})
  if(folder IN_LIST named)
    string(APPEND faults "layers: ${layer} names the folder ${folder}, another layer's\n")
  endif()
  list(APPEND named ${folder})
endforeach()
# Every source file of the tree in a layer's folder, or in one of the folders beside the layers.
file(GLOB_RECURSE everything RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.hpp")
foreach(file IN LISTS everything)
  string(REGEX MATCH "^[^/]+" top "${file}")
  if(top MATCHES "^(build.*|[.].*)$" OR top IN_LIST railway_other_folders)
    continue()
  endif()
  if(NOT top IN_LIST railway_layer_folders)
    string(APPEND faults "layers: ${file} sits in a folder that no layer names\n")
  endif()
endforeach()

set(globs "")
foreach(folder IN LISTS railway_layer_folders)
  list(APPEND globs "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.hpp")
endforeach()
file(GLOB_RECURSE files RELATIVE "${ROOT}" ${globs})
list(SORT files)

foreach(file IN LISTS files)
  set(target "")
  foreach(candidate IN LISTS railway_layers)
    if(file MATCHES "${${candidate}_files}")
      set(target ${candidate})
      break()
    endif()
  endforeach()
  if(NOT target)
    string(APPEND faults "layers: ${file} belongs to no layer of the table\n")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" top "${file}")
  if(NOT top STREQUAL "${${target}_folder}")
    string(APPEND faults "layers: ${file} belongs to ${target}, whose folder is ${${target}_folder}\n")
  endif()
  # Quoted and angle-bracket includes alike.
  file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" header "${line}")
    get_filename_component(dir "${file}" DIRECTORY)
    if(header MATCHES "(^|/)[.][.](/|$)")
      string(APPEND faults "layers: ${file} includes ${header}, a path with \"..\"\n")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" top "${header}")
    list(FIND railway_layer_folders "${top}" ours)
    if(ours EQUAL -1 AND EXISTS "${ROOT}/${dir}/${header}")
      # A quoted include found beside the file: it names a header of the file's own folder.
      set(header "${dir}/${header}")
    elseif(ours EQUAL -1)
      continue()  # a header of the system or of a library
    endif()
    railway_layer_may(${target} "${header}" allowed)
    if(NOT allowed)
      string(APPEND faults "layers: ${file} includes ${header}, which ${target} may not use\n")
    endif()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "${faults}What each layer may use: ARCHITECTURE.md.")
endif()
list(LENGTH files count)
message(STATUS "layers: ${count} files, each includes only what its layer may use")

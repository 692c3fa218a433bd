# Checks that every file of the five layers includes only headers of the layers its target links:
#
#   cmake -DROOT=<source tree> -P tools/check_layers.cmake
#
# Fails, naming each file and the header it may not include. The table is tools/layers.cmake,
# from which the build also makes each target's include root; this check sees what a compiler
# cannot: an include written with "..", and one looked up beside the including file.
cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "layers: ROOT (the source tree) is not given")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")

set(globs "")
foreach(folder IN LISTS railway_layer_folders)
  list(APPEND globs "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.hpp")
endforeach()
file(GLOB_RECURSE files RELATIVE "${ROOT}" ${globs})
list(SORT files)

set(faults "")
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
  message(FATAL_ERROR "${faults}What each layer may use: the README's code map.")
endif()
list(LENGTH files count)
message(STATUS "layers: ${count} files, each includes only what its layer may use")

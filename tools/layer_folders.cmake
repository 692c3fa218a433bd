# Prints the folders of the layers, as one pattern of alternatives ("base|system|..."), for the
# Makefile's checks, so that the layer table stays the one place a folder is named:
#
#   cmake -P tools/layer_folders.cmake
cmake_minimum_required(VERSION 3.20)
include("${CMAKE_CURRENT_LIST_DIR}/layers.cmake")
list(JOIN railway_layer_folders "|" folders)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${folders}")

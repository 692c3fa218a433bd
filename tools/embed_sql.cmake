# Embeds the shared store's SQL files into the program: writes OUT, a C++ source that defines
# store::sql::embedded(), the name and the whole text of each file of FILES (paths from ROOT).
#
#   cmake -DROOT=<source tree> -DOUT=<file.cpp> -DFILES=postgres/sql/a.sql,... -P tools/embed_sql.cmake
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" FILES "${FILES}")

set(body "")
foreach(path IN LISTS FILES)
  file(READ "${ROOT}/${path}" text)
  get_filename_component(name "${path}" NAME)
  if(text MATCHES "\\)railway_sql\"")
    message(FATAL_ERROR "embed_sql: ${path} holds the closing delimiter of its literal")
  endif()
  string(APPEND body "    {\"${name}\", R\"railway_sql(${text})railway_sql\"},\n")
endforeach()
file(WRITE "${OUT}.new"
     "// Made by tools/embed_sql.cmake from the store's .sql files: do not edit.\n"
     "#include \"postgres/sql.hpp\"\n\n"
     "namespace store::sql {\n\n"
     "std::span<const File> embedded() {\n"
     "  static const File files[] = {\n${body}  };\n"
     "  return files;\n"
     "}\n\n"
     "}  // namespace store::sql\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")

# The layers of the program: one table, from which the build makes each target's source list,
# include root and link list, and the checks their folders, patterns and lists. Each row: a target,
# its folder (one folder a layer), its files (a pattern of paths from the source root; the first
# row whose pattern matches a file takes it), and the targets it uses. A file may include the headers of its own target and of the
# targets its row names, and no others; a library may use the symbols of the same.
set(railway_layers "")
set(railway_layer_folders "")
macro(railway_row name folder files uses)
  list(APPEND railway_layers ${name})
  list(APPEND railway_layer_folders ${folder})
  list(REMOVE_DUPLICATES railway_layer_folders)
  set(${name}_folder ${folder})
  set(${name}_files "${files}")
  set(${name}_uses ${uses})
endmacro()

# The bottom, which every layer may use: the one fact a signal hands on (quit_flag), text from
# outside made safe to show (outside), and the text of a record's field up to its NUL.
railway_row(base base "^base/" "")
# The one seam to the outside world: files, the clock, sleeping, random bytes, the environment,
# the user's identity and the user database.
railway_row(system system "^system/" "")
# The layouts of the records (a ticket, a train) and the dates.
railway_row(layouts layouts "^layouts/" "system;base")
# The 80x25 cell model, the keys and the terminal.
railway_row(console console "^console/" "base;system")
# Where the trains and tickets live, as the screens see it: the interface of the two stores.
railway_row(store store "^store/" "layouts;system;base")
# The store of the files of a folder: the file code, no screen.
railway_row(files files "^files/" "store;layouts;system;base")
# The store that counters share on a PostgreSQL database: its SQL, its client, its connection.
railway_row(postgres postgres "^postgres/" "store;layouts;system;base")
# The train catalogue, the routes and the fares.
railway_row(catalogue catalogue "^catalogue/" "store;layouts;console;base")
# The screens of the tickets, the travel-date chooser among them.
railway_row(ticketing ticketing "^ticketing/" "catalogue;store;layouts;console;base")
# The program: its command line, its menu and frame, and the opening of the store it uses.
railway_row(app app "^app/" "ticketing;catalogue;files;postgres;store;layouts;console;system;base")

# The folders beside the layers, which hold no part of the program: its tests, benchmarks, build
# tools and documents.
set(railway_other_folders tests bench tools doc)

# The target a file of the source tree belongs to, in `out`; empty when none.
function(railway_owner path out)
  foreach(layer IN LISTS railway_layers)
    if(path MATCHES "${${layer}_files}")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# True in `out` when a file of `layer` may include `header` (a path from the source root).
function(railway_layer_may layer header out)
  railway_owner("${header}" owner)
  set(allowed FALSE)
  if(owner STREQUAL layer OR owner IN_LIST ${layer}_uses)
    set(allowed TRUE)
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

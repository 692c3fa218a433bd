# The layers of the program: one table, from which the build makes each target's include root and
# link list, and the checks their folders, patterns and lists. Each row: a target, its folder, its
# files (a pattern of paths from the source root; the first row whose pattern matches a file takes
# it), and the targets it uses. A file may include the headers of its own target and of the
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

# The one fact a signal hands on, and text from outside made safe to show: the bottom, which every
# layer may use.
railway_row(quit_flag console "^console/quit_flag[.]" "")
railway_row(outside console "^console/outside[.]" "")
# The 80x25 cell model, the keys and the terminal.
railway_row(console console "^console/" "quit_flag;outside")
# The one seam to the outside world (records/system.hpp): files, the clock, sleeping, random
# bytes, the user's identity and the user database.
railway_row(system records "^records/system[.]" "")
# The layouts of the records and the dates: what the layers above the store see of records/.
railway_row(layouts records "^records/(ticket|fields|date)[.]" "system")
# The travel-date chooser, a screen over the dates.
railway_row(chooser records "^records/chooser[.]" "layouts;console")
# The file code: no screen.
railway_row(records records "^records/" "system;layouts;quit_flag;outside")
# The connection to the shared store's server.
railway_row(postgres postgres "^postgres/" "quit_flag;outside")
# Where the trains and tickets live: the files, or the shared store.
railway_row(store store "^store/" "records;system;postgres;layouts;quit_flag;outside")
railway_row(catalogue catalogue "^catalogue/" "store;layouts;console")
railway_row(ticketing ticketing "^ticketing/" "catalogue;chooser;store;layouts;console")
railway_row(app app "^app/" "ticketing;catalogue;chooser;store;layouts;console;quit_flag;outside")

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

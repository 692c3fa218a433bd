# The layers of the program, one table for the build and for the layer checks. For each target,
# in this order (the first whose files match takes a file): its files, the headers they may
# include, the headers of an allowed folder that they still may not use, and the targets whose
# symbols it may use.
set(railway_layers quit_flag console chooser records catalogue ticketing app)
set(railway_layer_folders app console records catalogue ticketing)

set(quit_flag_files "^console/quit_flag[.]")
set(quit_flag_may "^console/quit_flag[.]hpp$")
set(quit_flag_uses "")

set(console_files "^console/")
set(console_may "^console/")
set(console_uses quit_flag)

set(chooser_files "^records/chooser[.]")
set(chooser_may "^(records|console)/")
set(chooser_uses records console quit_flag)

set(records_files "^records/")
set(records_may "^(records/|console/quit_flag[.]hpp$)")
set(records_not "^records/chooser[.]hpp$")
set(records_uses quit_flag)

set(catalogue_files "^catalogue/")
set(catalogue_may "^(catalogue|records|console)/")
set(catalogue_not "^records/chooser[.]hpp$")
set(catalogue_uses records console quit_flag)

set(ticketing_files "^ticketing/")
set(ticketing_may "^(ticketing|catalogue|records|console)/")
set(ticketing_uses catalogue chooser records console quit_flag)

set(app_files "^app/")
set(app_may "^(app|ticketing|catalogue|records|console)/")
set(app_uses ticketing catalogue chooser records console quit_flag)

# True in `out` when a file of `layer` may include `header` (a path from the source root).
function(railway_layer_may layer header out)
  set(allowed FALSE)
  if(header MATCHES "${${layer}_may}")
    set(allowed TRUE)
    if(DEFINED ${layer}_not AND header MATCHES "${${layer}_not}")
      set(allowed FALSE)
    endif()
  endif()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

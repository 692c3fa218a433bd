# The layers of the program, one table for the build and for the layer checks. For each target,
# in this order (the first whose files match takes a file): its files, the headers they may
# include, the headers of an allowed folder that they still may not use, and the targets whose
# symbols it may use.
set(railway_layers quit_flag outside console chooser records postgres store catalogue ticketing app)
set(railway_layer_folders app console records postgres store catalogue ticketing)

# The headers of records/ that the layers above the store may use: the records' layouts and the
# dates. Every file of the data goes through the store.
set(railway_records_open "^records/(ticket|fields|date)[.]hpp$")

set(quit_flag_files "^console/quit_flag[.]")
set(quit_flag_may "^console/quit_flag[.]hpp$")
set(quit_flag_uses "")

set(outside_files "^console/outside[.]")
set(outside_may "^console/outside[.]hpp$")
set(outside_uses "")

set(console_files "^console/")
set(console_may "^console/")
set(console_uses quit_flag outside)

set(chooser_files "^records/chooser[.]")
set(chooser_may "^(records|console)/")
set(chooser_uses records console quit_flag outside)

set(records_files "^records/")
set(records_may "^(records/|console/(quit_flag|outside)[.]hpp$)")
set(records_not "^records/chooser[.]hpp$")
set(records_uses quit_flag outside)

set(postgres_files "^postgres/")
set(postgres_may "^(postgres/|console/(quit_flag|outside)[.]hpp$)")
set(postgres_uses quit_flag outside)

set(store_files "^store/")
set(store_may "^(store/|records/|postgres/|console/(quit_flag|outside)[.]hpp$)")
set(store_not "^records/chooser[.]hpp$")
set(store_uses records postgres quit_flag outside)

set(catalogue_files "^catalogue/")
set(catalogue_may "^(catalogue/|store/|console/)|${railway_records_open}")
set(catalogue_uses store records console quit_flag outside)

set(ticketing_files "^ticketing/")
set(ticketing_may "^(ticketing/|catalogue/|store/|console/|records/chooser[.]hpp$)|${railway_records_open}")
set(ticketing_uses catalogue chooser store records console quit_flag outside)

set(app_files "^app/")
set(app_may "^(app/|ticketing/|catalogue/|store/|console/)|${railway_records_open}")
set(app_uses ticketing catalogue chooser store records console quit_flag outside)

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

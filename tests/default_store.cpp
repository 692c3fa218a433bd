// The store of every test that starts none of its own: the files of the working folder, as a
// counter started without RAILWAY_STORE uses them.

#include "files/file_store.hpp"

namespace {

store::FileStore files_of_the_folder;
store::Use the_files(files_of_the_folder);

}  // namespace

// The folders that railway --import reads and railway --export writes, as the files see them; the
// store's end of the moving is the shared store's.

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "base/outside.hpp"
#include "base/quit_flag.hpp"
#include "files/file_store.hpp"
#include "files/files.hpp"
#include "files/folders.hpp"
#include "files/lock.hpp"
#include "files/replace.hpp"
#include "files/scan.hpp"
#include "files/target.hpp"
#include "system/system.hpp"

namespace store {

namespace {

// The data file of each of a folder's record files, and the stem of its scratch file.
struct FileOf {
  const char* file;
  const char* stem;
};
FileOf file_of(RecordFile file) {
  // The default stands for the waiting list, so a value added to RecordFile would silently get its
  // files until it has a case here.
  switch (file) {
    case RecordFile::Trains:
      return {files::kTrainFile, files::kTrainNew};
    case RecordFile::Reserved:
      return {files::kTicketFile, files::kTicketNew};
    default:
      return {files::kWaitingFile, files::kWaitingNew};
  }
}

std::string named(const std::string& folder, const char* file) {
  return base::visible(folder) + "/" + file;
}

}  // namespace

// One folder of the import. Its targets are opened once, in open(), and read() works on those same
// targets, so what is read is what was checked.
struct MovingFolders::Folder {
  std::string path;
  files::Target files[3];  // in the order of RecordFile
};

MovingFolders::MovingFolders(Progress progress) : progress_(std::move(progress)) {}

// The folder locks are kept in one list for the whole process, so this lets go of all of them, not
// only of those this object took.
MovingFolders::~MovingFolders() { files::leave_folders(); }

// Takes the folders one after another and stops at the first that fails; the locks taken up to
// then stay until the destructor.
Outcome MovingFolders::open(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto folder = std::make_unique<Folder>();
    folder->path = path;
    if (files::Status opened = files::open_folders(path.c_str()); !opened.ok()) {
      return Outcome::failed(base::visible(path) +
                             ": this folder could not be opened: " + opened.reason());
    }
    // Whatever bears the marker's name refuses the folder, before its lock is asked for.
    files::Status looked;
    if (files::kind_of(files::kMovedFile, looked) != files::Kind::Missing) {
      return Outcome::failed(base::visible(path) +
                             " was moved to a shared store already (see MOVED)");
    }
    // As a counter of the files locks it, so that none runs there until it is marked.
    if (files::Status locked = files::lock_folders(); !locked.ok()) {
      return Outcome::failed(base::visible(path) + ": " + locked.reason());
    }
    // Read as a write would find each file: no link another user could have put there.
    files::Status status;
    // The index doubles as the RecordFile value, so the enum must keep its three values at 0, 1
    // and 2. The first failure ends the loop with its status kept.
    for (int i = 0; i < 3 && status.ok(); ++i) {
      const char* file = file_of(static_cast<RecordFile>(i)).file;
      status = folder->files[i].open(file, files::Purpose::Read).of(file);
    }
    if (!status.ok()) {
      return Outcome::failed(base::visible(path) + ": " + status.reason() +
                             "; nothing was imported");
    }
    // Added up before anything is read, so that progress has its full total from the first piece
    // on. A missing file adds nothing: files of 7600 and 760 bytes and no third make 8360.
    for (const files::Target& file : folder->files) {
      if (file.exists()) total_ += static_cast<std::uint64_t>(file.info().st_size);
    }
    // Added only once every check has passed: an index below folders() stands for a folder that is
    // locked and looked through.
    folders_.push_back(std::move(folder));
  }
  return {};
}

std::size_t MovingFolders::folders() const { return folders_.size(); }

std::string MovingFolders::name(std::size_t folder, RecordFile file) const {
  return named(folders_[folder]->path, file_of(file).file);
}

bool MovingFolders::exists(std::size_t folder, RecordFile file) const {
  return folders_[folder]->files[static_cast<int>(file)].exists();
}

// The bytes count towards progress before `take` sees them, and read_ runs on across files and
// folders. Reading one file twice would therefore count it twice against total_.
Outcome MovingFolders::read(std::size_t folder, RecordFile file,
                            const std::function<bool(std::string_view)>& take) {
  files::Status read = files::read_bytes(folders_[folder]->files[static_cast<int>(file)],
                                         [&](std::string_view piece) {
                                           read_ += piece.size();
                                           if (progress_) progress_(read_, total_);
                                           return take(piece);
                                         });
  // Asked before the status, so that a quit request is reported as the end of the import even
  // where the read finished or failed for another reason.
  if (read.error == EINTR || base::quit_requested()) {
    return Outcome::failed("the import was ended");
  }
  if (!read.ok())
    return Outcome::failed(name(folder, file) + " could not be read: " + read.reason());
  return {};
}

Outcome MovingFolders::mark(const std::string& line) {
  for (const auto& folder : folders_) {
    // The folder's lock is held still: its descriptor is opened again only to name the file.
    files::Status marked = files::open_folders(folder->path.c_str());
    // install() resolves the name in the folder just opened and renames a finished scratch file
    // into place, so the marker never shows half a line. A marker that is there already is left as
    // it is and counts as success.
    if (marked.ok()) marked = files::install(files::kMovedFile, files::kMovedNew, line);
    if (!marked.ok()) {
      return Outcome::failed("imported, but " + base::visible(folder->path) +
                             " could not be marked as moved: " + marked.reason() +
                             "; start no counter of the files there");
    }
  }
  return {};
}

std::string moved_to(const std::string& where) {
  std::tm now{};
  std::string when = "?";
  // tm_year counts from 1900 and tm_mon from 0: 125 and 0 give year 2025 and month 1. Without a
  // local time the line is still made, with "?" in its place.
  if (sys::system().local_time(now) == 0) {
    when = std::to_string(now.tm_year + 1900) + "-" + two_digits(now.tm_mon + 1) + "-" +
           two_digits(now.tm_mday) + " " + two_digits(now.tm_hour) + ":" + two_digits(now.tm_min) +
           ":" + two_digits(now.tm_sec);
  }
  return "The tickets of this folder moved on " + when + " to the shared store " + where + "\n";
}

NewFolder::NewFolder(std::string path) : path_(std::move(path)) {}

// Only lets go of the locks; what was written stays unless undo() was called before.
NewFolder::~NewFolder() { files::leave_folders(); }

// The lock comes before the listing, so that no counter of the files can start in the folder
// between the check that it is empty and the first write.
Outcome NewFolder::open() {
  if (sys::system().make_folder(AT_FDCWD, path_.c_str(), 0777) == 0) {
    // Set only when this call made the folder, so undo() leaves one that was there before in
    // place.
    made_ = true;
  } else if (errno != EEXIST) {
    return Outcome::failed(base::visible(path_) + ": the folder could not be made: " +
                           files::Status::from_errno().reason());
  }
  if (files::Status opened = files::open_folders(path_.c_str()); !opened.ok()) {
    return Outcome::failed(base::visible(path_) +
                           ": this folder could not be opened: " + opened.reason());
  }
  // From here on the working folder is this one; undo() needs that before it removes files by
  // name.
  opened_ = true;
  if (files::Status locked = files::lock_folders(); !locked.ok()) {
    return Outcome::failed(base::visible(path_) + ": " + locked.reason());
  }
  std::vector<std::string> names;
  if (sys::system().list(files::working_folder(), names) != 0) {
    return Outcome::failed(base::visible(path_) + ": the folder could not be read: " +
                           files::Status::from_errno().reason());
  }
  if (!names.empty()) {
    return Outcome::failed(base::visible(path_) +
                           " is not empty; export into a new or empty folder");
  }
  return {};
}

// The files go first, since a folder can only be removed when empty. Results are not looked at: a
// file whose write failed early may not be there.
void NewFolder::undo() {
  if (opened_) {
    for (const char* file : files_) sys::system().unlink(files::working_folder(), file);
  }
  if (made_) sys::system().remove_folder(AT_FDCWD, path_.c_str());
}

std::string NewFolder::name() const { return base::visible(path_); }

Outcome NewFolder::write(RecordFile file, const std::function<Outcome(const Put& put)>& fill) {
  const FileOf of = file_of(file);
  // `put` has no way to report a failed write: the writer keeps the first failure, and
  // replace_whole gets it from finish(). A failure of `fill` itself is turned into a status, on
  // which replace_whole removes the scratch file.
  files::Status status = files::replace_whole(of.file, of.stem, [&](files::io::Writer& out) {
    Outcome filled = fill([&](std::string_view bytes) { out.write(bytes.data(), bytes.size()); });
    return filled.ok() ? files::Status{} : files::Status::failure(filled.reason);
  });
  // Noted even when the write failed: if only the flush of the folder fails, the file already has
  // its final name and undo() must remove it.
  files_.push_back(of.file);
  if (!status.ok()) {
    return Outcome::failed(named(path_, of.file) + " could not be written: " + status.reason());
  }
  return {};
}

}  // namespace store

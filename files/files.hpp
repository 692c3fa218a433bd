#pragma once

// Every file the program keeps, all in the current directory.
namespace files {

inline constexpr const char* kTrainFile = "TRAIN.DAT";
inline constexpr const char* kTicketFile = "TICKET.DAT";
inline constexpr const char* kWaitingFile = "WLIST.DAT";
inline constexpr const char* kTempFile = "TEMP.DAT";
// The data files, each of which the start locks the folder of.
inline constexpr const char* kDataFiles[] = {kTrainFile, kTicketFile, kWaitingFile, kTempFile};

// The stems of the scratch files (files/scratch.hpp), each made beside a data file:
// the next TICKET.DAT while a cancellation writes it; renamed over TICKET.DAT when complete.
inline constexpr const char* kTicketNew = "TICKET.NEW";
// The first TRAIN.DAT while it is written; renamed into place when complete.
inline constexpr const char* kTrainNew = "TRAIN.NEW";
// A second name for the previous TICKET.DAT while the replacement is made durable.
inline constexpr const char* kTicketOld = "TICKET.OLD";
// The next WLIST.DAT while an export of the shared store writes it.
inline constexpr const char* kWaitingNew = "WLIST.NEW";

// The mark of a folder whose tickets moved into a shared store (railway --import): its one line
// says when and into which store. A counter of the files does not start where it stands.
inline constexpr const char* kMovedFile = "MOVED";
// MOVED while the import writes it.
inline constexpr const char* kMovedNew = "MOVED.NEW";

}  // namespace files

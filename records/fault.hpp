#pragma once

// A seam for tests: makes a chosen write, flush or rename of the file code fail as a full disk
// or a failing device would. Steps are counted from the last call of arm() or clear().

namespace records::fault {

enum class Step { Write, Flush, Rename, Read };

// The nth write, flush or rename from now on (1-based) fails with `error`. With `partial`, a
// failing write first writes about half of its bytes.
void arm(int n, int error, bool partial = false);
// The nth read of the file `path` from now on fails with `error`.
void arm_read(int n, int error, const char* path);
void clear();
// Writes, flushes and renames made since the last arm() or clear().
int steps();

// Called by the file code before each step (reads name their file); true when this one is to
// fail.
bool hit(Step step, int& error, bool& partial, const char* path = nullptr);

}  // namespace records::fault

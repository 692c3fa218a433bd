#pragma once

// A seam for tests: makes a chosen step of the file code fail as a full disk or a failing device
// would. Steps are counted from the last call of an arm function or clear().

namespace records::fault {

enum class Step { Write, Flush, Rename, Read, Open, Truncate, Close };

// The nth write, flush or rename from now on (1-based) fails with `error`. With `partial`, a
// failing write first writes about half of its bytes.
void arm(int n, int error, bool partial = false);
// The nth step of kind `step` from now on fails with `error`: an open, a truncate or a close of
// a file being written (these steps are counted only for this).
void arm_step(Step step, int n, int error);
// The nth read of the file `path` from now on fails with `error`.
void arm_read(int n, int error, const char* path);
void clear();
// Writes, flushes and renames made since the last arm or clear().
int steps();

// Called by the file code before each step (reads name their file); true when this one is to
// fail.
bool hit(Step step, int& error, bool& partial, const char* path = nullptr);
// The same for the steps that cannot be partial.
bool hit(Step step, int& error);

}  // namespace records::fault

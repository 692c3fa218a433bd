/*
 * Tells the file code which of its steps is to fail. Each arm function clears the previous plan
 * first, so one plan holds at a time, and hit raises a counter and compares it with the planned
 * position. Counting runs on past that position, so a plan fires once.
 */
#include "records/fault.hpp"

#include <string>

namespace records::fault {

namespace {
int fail_at = 0;
int fail_read_at = 0;
int fail_kind_at = 0;
Step fail_kind = Step::Open;
int fail_error = 0;
int read_error = 0;
bool fail_partial = false;
std::string read_path;
int step_count = 0;
int read_count = 0;
int kind_count = 0;
}  // namespace

void arm(int n, int error, bool partial) {
  clear();
  fail_at = n;
  fail_error = error;
  fail_partial = partial;
}

void arm_step(Step step, int n, int error) {
  clear();
  fail_kind = step;
  fail_kind_at = n;
  fail_error = error;
}

void arm_read(int n, int error, const char* path) {
  clear();
  fail_read_at = n;
  read_error = error;
  read_path = path;
}

// Position 0 means disarmed: counters are raised before they are compared, so the first step is
// already 1.
void clear() {
  fail_at = fail_read_at = fail_kind_at = 0;
  step_count = read_count = kind_count = 0;
  fail_partial = false;
}

int steps() { return step_count; }

bool hit(Step step, int& error, bool& partial, const char* path) {
  partial = false;
  switch (step) {
    case Step::Read:
      if (path == nullptr || read_path != path) return false;
      if (++read_count != fail_read_at) return false;
      error = read_error;
      return true;
    case Step::Open:
    case Step::Truncate:
    case Step::Close:
      // The kind is tested first, so a step of another kind is not counted.
      if (step != fail_kind || ++kind_count != fail_kind_at) return false;
      error = fail_error;
      return true;
    case Step::Write:
    case Step::Flush:
    case Step::Rename:
      break;
  }
  if (++step_count != fail_at) return false;
  error = fail_error;
  // A flush or rename at the armed position fails with partial false.
  partial = fail_partial && step == Step::Write;
  return true;
}

bool hit(Step step, int& error) {
  bool partial = false;
  return hit(step, error, partial);
}

}  // namespace records::fault

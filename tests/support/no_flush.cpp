// Preloaded into the program, it makes the flushes of a build that forgot them: fsync and
// fdatasync report success and do nothing.

extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

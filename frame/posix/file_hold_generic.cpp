// Holding a file on a POSIX system that offers nothing beyond flock(2),
// which the file port takes itself. This file holds generic POSIX code
// only: it is built where the system's own hold is not (every system but
// Linux, and Linux itself with CNC64_GENERIC_POSIX).
//
// What is promised here: the file is a regular file, checked before and
// after the open and before every run of writes (same file under its name,
// same size and times) and after it (as the run's own writes left it), and
// another program that takes flock(2) on it is kept out. A program that opens the file without
// flock(2) is not seen, storage is not reserved ahead (a full disk stops a run of writes where it
// stands), and the kernel's own file systems are not told apart: POSIX gives no file system's type.
#include "frame/posix/file_hold.h"

namespace frame::posix {

int TakeHold(int /*fd*/, dev_t /*device*/, ino_t /*inode*/) { return 0; }

bool HoldForChange(int /*fd*/, dev_t /*device*/, ino_t /*inode*/) { return true; }

void ChangeEnds(int /*fd*/) {}

bool KeepsOthersOut(int /*fd*/) { return false; }

void ReleaseHold(int /*fd*/) {}

int ReserveStorage(int /*fd*/, std::int64_t /*offset*/, std::int64_t /*length*/) { return 0; }

bool OnPseudoFileSystem(const char* /*path*/) { return false; }

bool OnPseudoFileSystem(int /*fd*/) { return false; }

}  // namespace frame::posix

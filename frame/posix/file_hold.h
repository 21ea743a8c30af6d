// What the POSIX file port asks of the system's own means of holding a file
// against other programs, beyond the exclusive flock(2) that every POSIX
// system has, of reserving its storage, and of telling stored files from
// the kernel's. Linux's answers (leases, the search of /proc, fallocate,
// file system types) are in linux/file_hold.cpp. This file holds POSIX
// code only.
#ifndef CNC64_FRAME_POSIX_FILE_HOLD_H_
#define CNC64_FRAME_POSIX_FILE_HOLD_H_

#include <sys/stat.h>

#include <cstdint>

namespace frame::posix {

/// Holds the open regular file `fd` (of `device` and `inode`) against other
/// programs: 0, or why it cannot be held (EACCES: another program has it
/// open).
int TakeHold(int fd, dev_t device, ino_t inode);
/// Right before a run of writes: whether the hold is still, or again, had,
/// so that no other program has the file. From here to `ChangeEnds` a
/// request of another program for the file waits.
bool HoldForChange(int fd, dev_t device, ino_t inode);
/// The run of writes is over: a request that waited is let through.
void ChangeEnds(int fd);
/// Whether the hold keeps every other program from opening the file, so
/// that none can change it during a run of writes.
bool KeepsOthersOut(int fd);
/// The file is about to be closed.
void ReleaseHold(int fd);

/// Reserves the storage of `length` bytes from `offset` where the file has
/// holes, without changing its size: 0, or why the storage cannot be had. A
/// file system that cannot reserve ahead is written as it comes.
int ReserveStorage(int fd, std::int64_t offset, std::int64_t length);

/// Whether the file at `path`, or open as `fd`, lies on a file system whose
/// files are the kernel's settings and views (proc, sysfs, debugfs, cgroup
/// and the like) rather than stored data.
bool OnPseudoFileSystem(const char* path);
bool OnPseudoFileSystem(int fd);

}  // namespace frame::posix

#endif  // CNC64_FRAME_POSIX_FILE_HOLD_H_

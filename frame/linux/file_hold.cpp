// Holding a file on Linux. This file holds Linux code only.
//
// The file is held with a write lease where the system grants one, which
// is refused while any other process has the file open. Where no lease can
// be had (another user's file, a file system without leases), the
// processes this user can see are searched for another open description
// of the file instead.
//
// Another program that opens a leased file waits until the lease is given
// back. While the tool waits for a person the lease is given back at once,
// so that nobody freezes; during a run of writes it is kept to the run's
// end, milliseconds later, and taken again before the next run.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/posix/file_hold.h"

namespace frame::posix {
namespace {

// ---- the lease and its break notice -----------------------------------------
// The lease-break notice (SIGIO) arrives at any moment; the handler uses
// async-signal-safe calls only.

volatile sig_atomic_t gLeaseFd = -1;       // the descriptor holding a write lease, if any
volatile sig_atomic_t gChanging = 0;       // a run of writes is under way
volatile sig_atomic_t gBreakAsked = 0;     // another program asked during the run
volatile sig_atomic_t gLeaseReturned = 0;  // the lease was given back: the file may be touched
bool gLeased = false;                      // the held file has a lease (else: the search)

void OnLeaseBreak(int /*signal*/) {
  const int fd = gLeaseFd;
  if (fd < 0) return;
  if (gChanging != 0) {
    gBreakAsked = 1;
    return;
  }
  const int savedErrno = errno;
  fcntl(fd, F_SETLEASE, F_UNLCK);
  gLeaseReturned = 1;
  errno = savedErrno;
}

void InstallLeaseBreakHandler() {
  static bool installed = false;
  if (installed) return;
  struct sigaction action {};
  action.sa_handler = OnLeaseBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed = sigaction(SIGIO, &action, nullptr) == 0;
}

// Takes a write lease: 0; EACCES while another process has the file open;
// ENOLCK where no lease can be had at all (not the owner, a file system
// without leases).
int TakeLease(int fd) {
  InstallLeaseBreakHandler();
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return 0;
  return errno == EAGAIN || errno == EBUSY ? EACCES : ENOLCK;
}

void GiveBackLease(int fd) { fcntl(fd, F_SETLEASE, F_UNLCK); }

bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// Whether a process other than this one, among those whose descriptors this
// user may look at, has the file of `device` and `inode` open.
bool OpenElsewhere(dev_t device, ino_t inode) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const std::string self = std::to_string(getpid());
  bool found = false;
  while (!found) {
    const struct dirent* process = readdir(processes);
    if (process == nullptr) break;
    if (!IsNumber(process->d_name) || self == process->d_name) continue;
    const std::string folder = std::string("/proc/") + process->d_name + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) continue;  // another user's process, or one that has ended
    while (!found) {
      const struct dirent* descriptor = readdir(descriptors);
      if (descriptor == nullptr) break;
      if (!IsNumber(descriptor->d_name)) continue;
      struct stat status {};
      const std::string link = folder + "/" + descriptor->d_name;
      found = stat(link.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
    }
    closedir(descriptors);
  }
  closedir(processes);
  return found;
}

}  // namespace

int TakeHold(int fd, dev_t device, ino_t inode) {
  gLeaseReturned = 0;
  gBreakAsked = 0;
  gLeaseFd = fd;
  const int lease = TakeLease(fd);
  gLeased = lease == 0;
  if (gLeased) return 0;
  gLeaseFd = -1;
  if (lease != ENOLCK) return lease;
  return OpenElsewhere(device, inode) ? EACCES : 0;
}

bool HoldForChange(int fd, dev_t device, ino_t inode) {
  // From here on a break request waits for the end of the run.
  gChanging = 1;
  if (gLeased && gLeaseReturned != 0) {
    // Another program had the file meanwhile; it may still have it.
    if (TakeLease(fd) != 0) return false;
    gLeaseReturned = 0;
  } else if (!gLeased && OpenElsewhere(device, inode)) {
    return false;
  }
  return true;
}

void ChangeEnds(int fd) {
  gChanging = 0;
  if (gBreakAsked != 0 && gLeased) {
    gBreakAsked = 0;
    GiveBackLease(fd);
    gLeaseReturned = 1;
  }
}

void ReleaseHold(int /*fd*/) {
  if (gLeased) gLeaseFd = -1;
  gLeased = false;
}

int ReserveStorage(int fd, const struct stat& status, std::int64_t offset, std::int64_t length) {
  if (length <= 0) return 0;
  // A file whose storage covers all of it has no holes to fill: asking
  // would only walk its pages.
  if (status.st_blocks * 512 >= status.st_size) return 0;
  int result;
  do {
    result =
        fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  if (errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EFBIG) return errno;
  return 0;
}

}  // namespace frame::posix

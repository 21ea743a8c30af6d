// Holding a file on Linux. This file holds Linux code only.
//
// The file is held with a write lease where the system grants one, which
// is refused while any other process has the file open or mapped. Where no
// lease can be had (another user's file, a file system without leases),
// the processes this user can see are searched instead, for a descriptor
// of the file or a mapping of it (a program may map a file and close its
// descriptor, as emulators do with a ROM).
//
// Another program that opens a leased file waits until the lease is given
// back. While the tool waits for a person the lease is given back at once,
// so that nobody freezes; during a run of writes it is kept to the run's
// end, milliseconds later, and taken again before the next run.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

// Whether the process `process` (its number in /proc) has the file of
// `device` and `inode` open as one of its descriptors.
bool HasOpen(const std::string& process, dev_t device, ino_t inode) {
  const std::string folder = "/proc/" + process + "/fd";
  DIR* descriptors = opendir(folder.c_str());
  if (descriptors == nullptr) return false;  // another user's process, or one that has ended
  bool found = false;
  while (!found) {
    const struct dirent* descriptor = readdir(descriptors);
    if (descriptor == nullptr) break;
    if (!IsNumber(descriptor->d_name)) continue;
    struct stat status {};
    const std::string link = folder + "/" + descriptor->d_name;
    found = stat(link.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
  }
  closedir(descriptors);
  return found;
}

// The whole of a file of /proc, which tells no size beforehand; empty where
// it cannot be read.
std::string ReadAll(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::array<char, 16384> chunk{};
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  return text;
}

// Takes a field of `line` from `at`, after the blanks before it.
std::string_view Field(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

std::uint64_t NumberOf(std::string_view text, int base) {
  const std::string digits(text);
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, base);
  return end != nullptr && *end == '\0' && !digits.empty() ? value : ~std::uint64_t{0};
}

// Whether the process `process` of /proc maps the file of `device` and
// `inode` (`path` being where this program has it). Each line of its maps
// reads "start-end perms offset major:minor inode path". A file system
// whose files show another device number there than stat gives (btrfs
// subvolumes) is matched by the inode and the path.
bool HasMapped(const std::string& process, dev_t device, ino_t inode, std::string_view path) {
  const std::string maps = ReadAll("/proc/" + process + "/maps");
  std::size_t lineStart = 0;
  while (lineStart < maps.size()) {
    std::size_t lineEnd = maps.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = maps.size();
    const std::string_view line(maps.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    std::size_t at = 0;
    for (int skipped = 0; skipped < 3; ++skipped) Field(line, at);  // range, perms, offset
    const std::string_view deviceField = Field(line, at);
    if (NumberOf(Field(line, at), 10) != inode) continue;
    const std::size_t colon = deviceField.find(':');
    const bool sameDevice = colon != std::string_view::npos &&
                            NumberOf(deviceField.substr(0, colon), 16) == major(device) &&
                            NumberOf(deviceField.substr(colon + 1), 16) == minor(device);
    while (at < line.size() && line[at] == ' ') ++at;
    if (sameDevice || (!path.empty() && line.substr(at) == path)) return true;
  }
  return false;
}

// Where the open file `fd` lies, as the system names it; empty if unknown.
std::string PathOf(int fd) {
  std::array<char, 4096> path{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
  return std::string(path.data(), static_cast<std::size_t>(length));
}

// Whether a process other than this one, among those this user may look
// at, has the file `fd` (of `device` and `inode`) open or mapped.
bool OpenElsewhere(int fd, dev_t device, ino_t inode) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  const std::string self = std::to_string(getpid());
  const std::string path = PathOf(fd);
  bool found = false;
  while (!found) {
    const struct dirent* process = readdir(processes);
    if (process == nullptr) break;
    if (!IsNumber(process->d_name) || self == process->d_name) continue;
    found =
        HasOpen(process->d_name, device, inode) || HasMapped(process->d_name, device, inode, path);
  }
  closedir(processes);
  return found;
}

// File systems whose files are no stored data but the kernel's settings,
// state and views, by the type statfs(2) gives.
constexpr std::array<std::uint32_t, 21> kPseudoFileSystems = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x62656570,  // configfs
    0x0027e0eb,  // cgroup
    0x63677270,  // cgroup2
    0xde5e81e4,  // efivarfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x65735543,  // fusectl
    0x42494e4d,  // binfmt_misc
    0x6e736673,  // nsfs
    0x07655821,  // resctrl
    0x19800202,  // mqueue
    0x00001cd1,  // devpts
    0xabba1974,  // xenfs
    0x00009fa1,  // openpromfs
};

bool IsPseudo(const struct statfs& system) {
  const auto type = static_cast<std::uint32_t>(system.f_type);
  for (const std::uint32_t pseudo : kPseudoFileSystems) {
    if (type == pseudo) return true;
  }
  return false;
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
  return OpenElsewhere(fd, device, inode) ? EACCES : 0;
}

bool HoldForChange(int fd, dev_t device, ino_t inode) {
  // From here on a break request waits for the end of the run.
  gChanging = 1;
  if (gLeased && gLeaseReturned != 0) {
    // Another program had the file meanwhile; it may still have it.
    if (TakeLease(fd) != 0) return false;
    gLeaseReturned = 0;
  } else if (!gLeased && OpenElsewhere(fd, device, inode)) {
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

bool KeepsOthersOut(int fd) { return gLeased && gLeaseFd == fd; }

void ReleaseHold(int /*fd*/) {
  if (gLeased) gLeaseFd = -1;
  gLeased = false;
}

int ReserveStorage(int fd, std::int64_t offset, std::int64_t length) {
  if (length <= 0) return 0;
  // Only holes need storage. The first one from `offset` on tells whether
  // there is any; the block count cannot, since it also counts blocks past
  // the end (kept by fallocate, or by a file system's preallocation).
  // Where holes cannot be asked about, the whole range is reserved.
  std::int64_t from = offset;
  if (const off_t hole = lseek(fd, static_cast<off_t>(offset), SEEK_HOLE); hole >= 0) {
    if (hole >= offset + length) return 0;
    from = hole;
  }
  int result;
  do {
    result = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                       static_cast<off_t>(offset + length - from));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  if (errno == ENOSPC || errno == EDQUOT || errno == EIO || errno == EFBIG) return errno;
  return 0;
}

bool OnPseudoFileSystem(const char* path) {
  struct statfs system {};
  return statfs(path, &system) == 0 && IsPseudo(system);
}

bool OnPseudoFileSystem(int fd) {
  struct statfs system {};
  return fstatfs(fd, &system) == 0 && IsPseudo(system);
}

}  // namespace frame::posix

// The file seam on POSIX systems. This file holds POSIX code only.
//
// Only a regular file is ever opened: the name is looked at first, and the
// descriptor is checked to be that same file, on a file system that keeps
// files (not one whose files are the kernel's settings). It is held with an
// exclusive flock(2) and with what the system itself offers (file_hold.h).
// Before any run of writes the file is checked to be the one opened and
// unchanged, and the hold is taken again; after it, the file must be as
// the run's own writes left it, for where the system cannot keep other
// programs out, that is the only way to learn of their changes.
//
// Reads and writes are positioned (pread/pwrite), one request each.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/file_port.h"
#include "frame/posix/file_hold.h"
#include "frame/system_ports.h"

namespace frame {
namespace {

constexpr std::int64_t kLargestSize = 0x7FFFFFFF;

std::uint16_t CodeOf(int error) {
  if (error == EWOULDBLOCK || error == EAGAIN) return EACCES;  // held by another program
  if (error <= 0 || error > 0xFFFF) return EIO;
  return static_cast<std::uint16_t>(error);
}

int Descriptor(FileHandle handle) { return static_cast<int>(handle); }

// ---- what the file is -----------------------------------------------------

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileState StateOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// The reasons a file is refused before or after it is opened; 0 if none.
int RefusalOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  // Read-only files stay read-only for every user, the superuser too.
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  if (status.st_size > kLargestSize) return EFBIG;
  return 0;
}

// ---- the port ---------------------------------------------------------------

class PosixFiles final : public FilePort {
 public:
  std::uint16_t Open(std::string_view name, FileHandle& handle) override {
    if (name.find('\0') != std::string_view::npos) return ENOENT;
    const std::string path(name);
    // Nothing but a regular file is opened: opening a device, a FIFO or a
    // socket could have effects of its own.
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) return CodeOf(errno);
    if (const int refusal = RefusalOf(named); refusal != 0) return CodeOf(refusal);
    // Nor is a file whose "content" is a setting of the kernel (/proc,
    // /sys and the like): writing it would change the system.
    if (posix::OnPseudoFileSystem(path.c_str())) return EINVAL;
    // O_NONBLOCK: a lease that another program holds must not make the
    // open wait.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return CodeOf(errno);
    int refusal = 0;
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
      refusal = errno;
    } else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      refusal = EACCES;  // the name was given to another file meanwhile
    } else if (posix::OnPseudoFileSystem(fd)) {
      refusal = EINVAL;
    } else {
      refusal = RefusalOf(opened);
    }
    bool held = false;
    if (refusal == 0) {
      refusal = Hold(fd, opened);
      held = refusal == 0;
    }
    if (refusal == 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
    }
    if (refusal == 0 && fstat(fd, &opened) != 0) refusal = errno;
    if (refusal != 0) {
      if (held) posix::ReleaseHold(fd);
      close(fd);
      return CodeOf(refusal);
    }
    held_ = {fd, path, StateOf(opened)};
    handle = fd;
    return 0;
  }

  std::uint16_t ReadAt(FileHandle handle, std::int64_t offset, std::uint8_t* buffer,
                       std::uint32_t count, std::uint32_t& done) override {
    ssize_t got;
    do {
      got = pread(Descriptor(handle), buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return CodeOf(errno);
    done = static_cast<std::uint32_t>(got);
    return 0;
  }

  std::uint16_t WriteAt(FileHandle handle, std::int64_t offset, const std::uint8_t* buffer,
                        std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    while (done < count) {
      const ssize_t put = pwrite(Descriptor(handle), buffer + done, count - done,
                                 static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return CodeOf(errno);
      if (put == 0) return EIO;
      done += static_cast<std::uint32_t>(put);
    }
    if (change_.underWay && Descriptor(handle) == held_.fd) NoteOwnWrite(offset + count);
    return 0;
  }

  std::uint16_t Size(FileHandle handle, std::int64_t& size) override {
    struct stat status {};
    if (fstat(Descriptor(handle), &status) != 0) return CodeOf(errno);
    size = static_cast<std::int64_t>(status.st_size);
    return 0;
  }

  std::uint16_t FlushToStorage(FileHandle handle) override {
    return fsync(Descriptor(handle)) == 0 ? 0 : CodeOf(errno);
  }

  std::uint16_t BeginChange(FileHandle handle, std::int64_t offset, std::int64_t length) override {
    const int fd = Descriptor(handle);
    if (fd != held_.fd) return EBADF;
    const int refusal = CheckHeld();
    if (refusal != 0) {
      EndChange(handle);
      return CodeOf(refusal);
    }
    // The file is as it was (CheckHeld): its size is the one held.
    const std::int64_t reach = length == kToTheEnd ? held_.state.size - offset : length;
    if (const int reserved = posix::ReserveStorage(fd, offset, reach); reserved != 0) {
      EndChange(handle);
      return CodeOf(reserved);
    }
    // Where other programs are kept out, nobody else can change the file
    // during the run; elsewhere the times each write leaves are read.
    change_ = {true, !posix::KeepsOthersOut(fd), held_.state.size, held_.state.modified,
               held_.state.changed};
    // A reservation may have moved the file's change time.
    struct stat status {};
    if (fstat(fd, &status) == 0) NoteTimes(status);
    return 0;
  }

  std::uint16_t EndChange(FileHandle handle) override {
    const int fd = Descriptor(handle);
    if (fd != held_.fd) return 0;
    struct stat status {};
    const bool known = fstat(fd, &status) == 0;
    if (known) held_.state = StateOf(status);
    posix::ChangeEnds(fd);
    if (!change_.underWay) return 0;
    change_.underWay = false;
    // Another program's write, or a cut, after the run's last write.
    const bool asLeft = known && status.st_size == change_.size &&
                        (!change_.watchTimes || (SameTime(status.st_mtim, change_.modified) &&
                                                 SameTime(status.st_ctim, change_.changed)));
    return asLeft ? 0 : kFileChangedCode;
  }

  std::uint16_t Close(FileHandle handle) override {
    const int fd = Descriptor(handle);
    if (fd == held_.fd) {
      posix::ReleaseHold(fd);
      held_ = {};
    }
    return close(fd) == 0 ? 0 : CodeOf(errno);
  }

  std::int64_t SizeLimit() const override {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= static_cast<rlim_t>(kNoSizeLimit)) {
      return kNoSizeLimit;
    }
    return static_cast<std::int64_t>(limit.rlim_cur);
  }

  std::size_t NameLength(std::string_view name) const override { return name.size(); }

  // A name is bytes here, shown as they are.
  std::string ShownName(std::string_view name) const override { return std::string(name); }

  std::uint16_t CodeFor(FileFault fault) const override {
    switch (fault) {
      case FileFault::kNegativePosition:
        return EINVAL;
      case FileFault::kNameTooLong:
        return ENAMETOOLONG;
      case FileFault::kNoName:
        return ENOENT;
      case FileFault::kBeyondSizeLimit:
        return EFBIG;
    }
    return EINVAL;
  }

 private:
  struct Held {
    int fd = -1;
    std::string path;
    FileState state;
  };

  // A run of writes under way: what the file is to be at its end.
  struct Change {
    bool underWay = false;
    bool watchTimes = false;      // the times each write leaves are read
    off_t size = 0;               // its size at the start, or the end of a write past it
    struct timespec modified {};  // the times the last write (or the start) left
    struct timespec changed {};
  };

  void NoteTimes(const struct stat& status) {
    change_.modified = status.st_mtim;
    change_.changed = status.st_ctim;
  }

  // After each write of a run: its times are the run's own.
  void NoteOwnWrite(std::int64_t end) {
    if (end > change_.size) change_.size = static_cast<off_t>(end);
    if (!change_.watchTimes) return;
    struct stat status {};
    if (fstat(held_.fd, &status) == 0) NoteTimes(status);
  }

  // Holds the file against other programs; 0, or why it cannot be held.
  static int Hold(int fd, const struct stat& status) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      return EACCES;
    }
    return posix::TakeHold(fd, status.st_dev, status.st_ino);
  }

  // Whether the held file is still the one opened, unchanged and held: 0,
  // or kFileChangedCode.
  int CheckHeld() {
    if (!posix::HoldForChange(held_.fd, held_.state.device, held_.state.inode)) {
      return kFileChangedCode;
    }
    struct stat named {};
    struct stat opened {};
    if (stat(held_.path.c_str(), &named) != 0 || fstat(held_.fd, &opened) != 0) {
      return kFileChangedCode;
    }
    const FileState now = StateOf(opened);
    const bool same = named.st_dev == held_.state.device && named.st_ino == held_.state.inode &&
                      now.device == held_.state.device && now.inode == held_.state.inode &&
                      now.size == held_.state.size &&
                      SameTime(now.modified, held_.state.modified) &&
                      SameTime(now.changed, held_.state.changed);
    return same ? 0 : kFileChangedCode;
  }

  Held held_;
  Change change_;
};

}  // namespace

FilePort& system::Files() {
  static PosixFiles files;
  return files;
}

}  // namespace frame

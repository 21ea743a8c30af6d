// The POSIX file port on real files in a scratch folder.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "frame/system_ports.h"

namespace {

namespace fs = std::filesystem;

class PosixFilePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cnc64-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string Make(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  frame::FilePort& port_ = frame::system::Files();
  fs::path dir_;
};

// What only Linux's own hold promises (leases, the search of /proc,
// storage reserved ahead, the kernel's file systems told by type) is not
// asked of the generic POSIX hold.
#ifdef CNC64_GENERIC_POSIX_HOLD
constexpr bool kLinuxHold = false;
#else
constexpr bool kLinuxHold = true;
#endif
#define SKIP_UNLESS_LINUX_HOLD() \
  if (!kLinuxHold) GTEST_SKIP() << "only the Linux file hold promises this"

TEST_F(PosixFilePortTest, ReadsWritesAndSizesInPlace) {
  const std::string path = Make("map.bin", "0123456789");
  frame::FileHandle h = 0;
  ASSERT_EQ(port_.Open(path, h), 0);
  std::array<std::uint8_t, 4> buffer{'w', 'x', 'y', 'z'};
  std::uint32_t done = 99;
  EXPECT_EQ(port_.ReadAt(h, 8, buffer.data(), 4, done), 0);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(buffer[2], 'y');
  EXPECT_EQ(port_.ReadAt(h, 10, buffer.data(), 4, done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(port_.WriteAt(h, 10, reinterpret_cast<const std::uint8_t*>("!"), 1, done), 0);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(port_.WriteAt(h, 0, reinterpret_cast<const std::uint8_t*>("ab"), 2, done), 0);
  std::int64_t size = 0;
  EXPECT_EQ(port_.Size(h, size), 0);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(port_.FlushToStorage(h), 0);
  EXPECT_EQ(port_.Close(h), 0);
  EXPECT_EQ(Read(path), "ab23456789!");
}

TEST_F(PosixFilePortTest, MissingFileIsNotCreated) {
  const std::string path = (dir_ / "missing.bin").string();
  frame::FileHandle h = 0;
  EXPECT_EQ(port_.Open(path, h), ENOENT);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(port_.Open((dir_ / "no-folder" / "x").string(), h), ENOENT);
}

TEST_F(PosixFilePortTest, RefusesWhatIsNotAWritableRegularFile) {
  frame::FileHandle h = 0;
  EXPECT_EQ(port_.Open(dir_.string(), h), EISDIR);

  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(port_.Open(fifo, h), EINVAL);  // and does not wait for a writer

  // No write permission: refused for every user, the superuser included.
  const std::string readOnly = Make("read-only.bin", "keep");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  EXPECT_EQ(port_.Open(readOnly, h), EACCES);
  EXPECT_EQ(Read(readOnly), "keep");
}

// The build asks every POSIX C library for 64-bit offsets and times
// (_FILE_OFFSET_BITS, _TIME_BITS); 32-bit systems have 32-bit ones otherwise.
static_assert(sizeof(off_t) == 8 && sizeof(time_t) == 8);

// Sizes past 31 and 32 bits are refused by the size rule, on 32-bit systems
// too (where a stat without 64-bit offsets fails with EOVERFLOW), before a
// byte is read or written; the largest size below 2 GiB is opened.
TEST_F(PosixFilePortTest, RefusesFilesOf2GiBOrMore) {
  const std::string path = Make("huge.bin", "");
  for (const off_t size : {off_t{2147483648LL}, off_t{3221225472LL}, off_t{4294967297LL}}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    frame::FileHandle h = 0;
    EXPECT_EQ(port_.Open(path, h), EFBIG);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
  ASSERT_EQ(truncate(path.c_str(), 2147483647LL), 0);
  frame::FileHandle h = 0;
  ASSERT_EQ(port_.Open(path, h), 0);
  port_.Close(h);
}

// Times past 2038 (the end of a 32-bit time_t): the file is opened, and
// its change check, which compares its times, lets the change through.
TEST_F(PosixFilePortTest, AFileDatedAfter2038IsOpenedAndChanged) {
  const std::string path = Make("map.bin", "0123");
  const time_t year2040 = 2208988800;  // 2040-01-01 00:00:00 UTC
  const struct timespec times[2] = {{year2040, 0}, {year2040, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  frame::FileHandle h = 0;
  ASSERT_EQ(port_.Open(path, h), 0);
  ASSERT_EQ(port_.BeginChange(h, 0, 2), 0);
  std::uint32_t done = 0;
  EXPECT_EQ(port_.WriteAt(h, 0, reinterpret_cast<const std::uint8_t*>("ab"), 2, done), 0);
  port_.EndChange(h);
  EXPECT_EQ(port_.Close(h), 0);
  EXPECT_EQ(Read(path), "ab23");
}

TEST_F(PosixFilePortTest, HeldExclusivelyWhileOpen) {
  const std::string path = Make("map.bin", "abcd");
  frame::FileHandle first = 0;
  ASSERT_EQ(port_.Open(path, first), 0);
  frame::FileHandle second = 0;
  EXPECT_EQ(port_.Open(path, second), EACCES);
  // Another program, too.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    frame::FileHandle h = 0;
    _exit(frame::system::Files().Open(path, h) == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(port_.Close(first), 0);
  ASSERT_EQ(port_.Open(path, second), 0);
  port_.Close(second);
}

TEST_F(PosixFilePortTest, FileThatAnotherProgramHasOpenIsRefused) {
  SKIP_UNLESS_LINUX_HOLD();
  const std::string path = Make("map.bin", "abcd");
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the file open for reading, without any lock, until told to stop.
    const int fd = open(path.c_str(), O_RDONLY);
    char c = fd >= 0 ? 'o' : 'e';
    if (write(toParent[1], &c, 1) != 1) _exit(2);
    if (read(toChild[0], &c, 1) < 0) _exit(3);
    _exit(0);
  }
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'o');
  frame::FileHandle h = 0;
  const std::uint16_t code = port_.Open(path, h);
  const char stop = 's';
  ASSERT_EQ(write(toChild[1], &stop, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
  // Seen through the lease, or where none can be had, among the processes.
  if (code == 0) port_.Close(h);
  EXPECT_EQ(code, EACCES);
  EXPECT_EQ(Read(path), "abcd");
}

// ---- the hold while the tool waits, and before it writes --------------------

// Another program in a child process; it reports one byte on `said`.
struct OtherProgram {
  pid_t pid = -1;
  int said = -1;  // read end
  int tell = -1;  // write end: a byte lets the program go on
};

OtherProgram StartOther(const std::function<char(int heard)>& body) {
  int toParent[2];
  int toChild[2];
  EXPECT_EQ(pipe(toParent), 0);
  EXPECT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    close(toChild[1]);
    const char c = body(toChild[0]);
    if (write(toParent[1], &c, 1) != 1) _exit(2);
    char ignored = 0;
    if (read(toChild[0], &ignored, 1) < 0) _exit(3);
    _exit(0);
  }
  close(toParent[1]);
  close(toChild[0]);
  return {pid, toParent[0], toChild[1]};
}

// The byte the other program said within `timeoutMs`, or 0.
char Heard(const OtherProgram& other, int timeoutMs) {
  struct pollfd ready {
    other.said, POLLIN, 0
  };
  int count;
  do {
    count = poll(&ready, 1, timeoutMs);
  } while (count < 0 && errno == EINTR);
  char c = 0;
  if (count == 1 && read(other.said, &c, 1) != 1) c = 0;
  return c;
}

void Finish(OtherProgram& other) {
  const char go = 'g';
  if (write(other.tell, &go, 1) != 1) kill(other.pid, SIGKILL);
  int status = 0;
  while (waitpid(other.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(other.said);
  close(other.tell);
}

bool HoldsAWriteLease(frame::FileHandle h) {
  return fcntl(static_cast<int>(h), F_GETLEASE) == F_WRLCK;
}

// While the tool waits for a person, another program that opens the file
// is let in at once (not after the kernel's lease-break time), and the
// change that follows is refused when that program changed the file or
// still has it.
TEST_F(PosixFilePortTest, AnotherProgramIsLetInAndAChangeAfterwardsIsChecked) {
  SKIP_UNLESS_LINUX_HOLD();
  struct Case {
    const char* name;
    int openFlags;
    bool keepsItOpen;
    std::uint16_t change;
  };
  const Case cases[] = {
      {"reads and closes", O_RDONLY, false, 0},
      {"truncates", O_WRONLY | O_TRUNC, false, frame::kFileChangedCode},
      {"keeps it open", O_RDONLY, true, frame::kFileChangedCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make("rom.z64", std::string(4096, 'r'));
    frame::FileHandle h = 0;
    ASSERT_EQ(port_.Open(path, h), 0);
    if (!HoldsAWriteLease(h)) {
      port_.Close(h);
      GTEST_SKIP() << "this file system grants no write leases";
    }
    OtherProgram other = StartOther([&](int) {
      const auto before = std::chrono::steady_clock::now();
      const int fd = open(path.c_str(), c.openFlags);
      const bool soon = std::chrono::steady_clock::now() - before < std::chrono::seconds(5);
      if (fd < 0) return 'e';
      // Kept, the descriptor stays open until the program is let go.
      if (c.keepsItOpen) return soon ? 'k' : 'l';
      close(fd);
      return soon ? 'o' : 'l';
    });
    const char said = Heard(other, 20000);
    EXPECT_EQ(said, c.keepsItOpen ? 'k' : 'o') << "'l': the other program waited for the lease";
    const std::uint16_t change = port_.BeginChange(h, 0, 4);
    EXPECT_EQ(change, c.change);
    if (change == 0) {
      std::uint32_t done = 0;
      EXPECT_EQ(port_.WriteAt(h, 0, reinterpret_cast<const std::uint8_t*>("NEW!"), 4, done), 0);
    }
    EXPECT_EQ(port_.EndChange(h), 0);
    Finish(other);
    port_.Close(h);
    if (c.change == 0) {
      EXPECT_EQ(Read(path).substr(0, 5), "NEW!r");
    }
    fs::remove(path);
  }
}

// During a run of writes the hold is kept: another program's open waits
// for the end of the run, and goes through right after it.
TEST_F(PosixFilePortTest, DuringAChangeAnotherProgramWaitsForItsEnd) {
  SKIP_UNLESS_LINUX_HOLD();
  const std::string path = Make("map.bin", std::string(64, 'm'));
  frame::FileHandle h = 0;
  ASSERT_EQ(port_.Open(path, h), 0);
  if (!HoldsAWriteLease(h)) {
    port_.Close(h);
    GTEST_SKIP() << "this file system grants no write leases";
  }
  ASSERT_EQ(port_.BeginChange(h, 0, frame::kToTheEnd), 0);
  OtherProgram other = StartOther([&](int) {
    const int fd = open(path.c_str(), O_RDONLY);
    char first = 'e';
    if (fd >= 0 && read(fd, &first, 1) != 1) first = 'e';
    return first;
  });
  EXPECT_EQ(Heard(other, 300), 0) << "the other program got in during the change";
  std::uint32_t done = 0;
  EXPECT_EQ(port_.WriteAt(h, 0, reinterpret_cast<const std::uint8_t*>("W"), 1, done), 0);
  EXPECT_EQ(port_.EndChange(h), 0);
  EXPECT_EQ(Heard(other, 5000), 'W');
  Finish(other);
  port_.Close(h);
}

TEST_F(PosixFilePortTest, AFileReplacedUnderItsNameIsNotChanged) {
  const std::string path = Make("rom.z64", "old image");
  frame::FileHandle h = 0;
  ASSERT_EQ(port_.Open(path, h), 0);
  const std::string other = Make("new.z64", "new image");
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);  // how editors save
  EXPECT_EQ(port_.BeginChange(h, 0, frame::kToTheEnd), frame::kFileChangedCode);
  port_.EndChange(h);
  port_.Close(h);
  EXPECT_EQ(Read(path), "new image");
}

// Only a regular file is ever opened: a FIFO is refused without being
// opened, so a program waiting to read from it is not let through.
TEST_F(PosixFilePortTest, AFifoIsRefusedWithoutBeingOpened) {
  const std::string path = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  OtherProgram reader = StartOther([&](int) {
    const int fd = open(path.c_str(), O_RDONLY);  // waits for a writer
    return fd >= 0 ? 'r' : 'e';
  });
  frame::FileHandle h = 0;
  EXPECT_EQ(port_.Open(path, h), EINVAL);
  EXPECT_EQ(Heard(reader, 300), 0) << "the FIFO was opened";
  // Let the reader go.
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(Heard(reader, 5000), 'r');
  if (writer >= 0) close(writer);
  Finish(reader);
}

// Where no lease can be had (a user who does not own the file), another
// process of the same user that has the file open is found among the
// processes, and the file is refused.
TEST_F(PosixFilePortTest, WithoutALeaseAnotherOpenIsFoundAmongTheProcesses) {
  SKIP_UNLESS_LINUX_HOLD();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a user who does not own the file";
  constexpr uid_t kNobody = 65534;
  fs::permissions(dir_, fs::perms::all);
  const std::string path = Make("rom.z64", "abcd");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read |
                            fs::perms::others_write);
  // Opens the file as that user: 0 when it was opened and could be changed.
  const auto openAsNobody = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
      frame::FilePort& files = frame::system::Files();
      frame::FileHandle h = 0;
      const std::uint16_t code = files.Open(path, h);
      if (code != 0) _exit(code);
      const std::uint16_t change = files.BeginChange(h, 0, frame::kToTheEnd);
      _exit(change == 0 ? 0 : 99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(openAsNobody(), 0);
  // A program of that user holding the file open: it is made by exec, as a
  // user's programs are, so that its descriptors can be looked at.
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(101);
  }
  // The holder has the file once it runs sleep.
  for (int i = 0; i < 200; ++i) {
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(holder) + "/exe").string();
    if (exe.find("sleep") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(openAsNobody(), EACCES);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(openAsNobody(), 0);
  // A program of that user that maps the file and closes its descriptor,
  // as emulators do with a ROM: found among its mappings.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t mapper = fork();
  if (mapper == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    // Its own /proc entries readable by its user, as after an exec.
    prctl(PR_SET_DUMPABLE, 1);
    const int fd = open(path.c_str(), O_RDONLY);
    void* mapped = fd >= 0 ? mmap(nullptr, 4, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) close(fd);
    const char said = mapped != MAP_FAILED ? 'm' : 'e';
    if (write(ready[1], &said, 1) != 1) _exit(101);
    pause();
    _exit(0);
  }
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'm');
  EXPECT_EQ(openAsNobody(), EACCES);
  kill(mapper, SIGKILL);
  waitpid(mapper, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(Read(path), "abcd");
}

// On a full file system a change is refused before any byte of it, where
// the file has holes that writing would have to fill: also where storage
// allocated past the file's end (fallocate --keep-size, a file system's
// preallocation) makes its block count cover its size.
TEST_F(PosixFilePortTest, AFullDiskRefusesTheChangeBeforeItsFirstByte) {
  SKIP_UNLESS_LINUX_HOLD();
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  if (mount("cnc64-small", small.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  }
  constexpr off_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    off_t preallocatedPastTheEnd;
  };
  for (const Case& c : {Case{"holes", 0}, Case{"holes and storage past the end", 2 * kMiB}}) {
    SCOPED_TRACE(c.name);
    const std::string path = (small / "sparse.z64").string();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2 * kMiB), 0);  // 2 MiB of holes
    if (c.preallocatedPastTheEnd != 0) {
      ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, 2 * kMiB, c.preallocatedPastTheEnd), 0);
      struct stat status {};
      ASSERT_EQ(fstat(fd, &status), 0);
      ASSERT_GE(status.st_blocks * 512, status.st_size) << "the block count covers the size";
    }
    close(fd);
    // The rest of the file system filled up.
    const std::string filler = (small / "filler").string();
    const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fill, 0);
    const std::string chunk(65536, 'f');
    while (write(fill, chunk.data(), chunk.size()) > 0) {
    }
    close(fill);
    frame::FileHandle h = 0;
    const std::uint16_t opened = port_.Open(path, h);
    EXPECT_EQ(opened, 0);
    if (opened == 0) {
      EXPECT_EQ(port_.BeginChange(h, 0, frame::kToTheEnd), ENOSPC);
      EXPECT_EQ(port_.EndChange(h), 0);
      port_.Close(h);
    }
    EXPECT_EQ(fs::file_size(path), 2u * kMiB);
    fs::remove(filler);
    fs::remove(path);
  }
  // A change that fits is not refused, on a file whose holes are few.
  const std::string path = (small / "dense.z64").string();
  { std::ofstream(path, std::ios::binary) << std::string(3 * kMiB, 'd'); }
  const std::string hole = (small / "holey.z64").string();
  { std::ofstream(hole, std::ios::binary) << ""; }
  fs::resize_file(hole, 4 * kMiB);
  frame::FileHandle h = 0;
  ASSERT_EQ(port_.Open(path, h), 0);
  EXPECT_EQ(port_.BeginChange(h, 0, frame::kToTheEnd), 0);  // no holes to fill
  EXPECT_EQ(port_.EndChange(h), 0);
  port_.Close(h);
  ASSERT_EQ(port_.Open(hole, h), 0);
  EXPECT_EQ(port_.BeginChange(h, 2152924, 11), 0);
  EXPECT_EQ(port_.EndChange(h), 0);
  port_.Close(h);
  umount2(small.c_str(), MNT_DETACH);
}

// A file on a read-only mount is refused with the system's code for it.
TEST_F(PosixFilePortTest, AFileOnAReadOnlyMountIsRefused) {
  const fs::path place = dir_ / "read-only";
  fs::create_directory(place);
  if (mount("cnc64-ro", place.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  }
  const std::string path = (place / "rom.z64").string();
  { std::ofstream(path, std::ios::binary) << "keep"; }
  ASSERT_EQ(mount(nullptr, place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  frame::FileHandle h = 0;
  EXPECT_EQ(port_.Open(path, h), EROFS);
  EXPECT_EQ(EROFS, 30);
  EXPECT_EQ(Read(path), "keep");
  umount2(place.c_str(), MNT_DETACH);
}

// Files whose content is the kernel's settings or views are no files to
// rewrite: refused as not regular files, before any of them is opened for
// writing where the name tells.
TEST_F(PosixFilePortTest, FilesOfTheKernelsOwnFileSystemsAreRefused) {
  SKIP_UNLESS_LINUX_HOLD();
  frame::FileHandle h = 0;
  EXPECT_EQ(port_.Open("/proc/self/mem", h), EINVAL);
  EXPECT_EQ(port_.Open("/proc/self/oom_score_adj", h), EINVAL);
  // A setting that the test may not change: that of the loopback device of
  // a network of the child's own, seen through a sysfs of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) _exit(100);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(101);
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) _exit(102);
    const char* attribute = "/sys/class/net/lo/tx_queue_len";
    const auto value = [&] {
      std::ifstream in(attribute);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = value();
    struct stat status {};
    if (stat(attribute, &status) != 0 || !S_ISREG(status.st_mode)) _exit(103);
    frame::FileHandle handle = 0;
    const std::uint16_t code = frame::system::Files().Open(attribute, handle);
    if (value() != before) _exit(104);
    _exit(code == EINVAL ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 100 && WEXITSTATUS(status) <= 103) {
    GTEST_SKIP() << "cannot make a network and a sysfs of its own here (step "
                 << WEXITSTATUS(status) - 100 << ")";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the sysfs attribute was not refused";
}

// The file size limit is the process's own.
TEST_F(PosixFilePortTest, SizeLimitIsTheFileSizeLimitOfTheProcess) {
  EXPECT_EQ(port_.SizeLimit(), frame::kNoSizeLimit);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit limit { 2152930, RLIM_INFINITY };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    _exit(frame::system::Files().SizeLimit() == 2152930 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PosixFilePortTest, CodesForCausesFoundAboveTheSeam) {
  EXPECT_EQ(port_.CodeFor(frame::FileFault::kNegativePosition), EINVAL);
  EXPECT_EQ(port_.CodeFor(frame::FileFault::kNameTooLong), ENAMETOOLONG);
  EXPECT_EQ(port_.CodeFor(frame::FileFault::kNoName), ENOENT);
  EXPECT_EQ(port_.CodeFor(frame::FileFault::kBeyondSizeLimit), EFBIG);
  EXPECT_EQ(port_.NameLength("abc"), 3u);
}

}  // namespace

// The passes on this system's own console and file ports, in a child
// process each: what a signal and another program do to a pass that they
// catch half way. A port between the pass and the system's file port sends
// the signal, or has another program change the file, at a chosen request.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "byteorder/reverse_word_bytes.h"
#include "frame/system_ports.h"
#include "frame/tool_frame.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = 32768;
constexpr uid_t kNobody = 65534;

const frame::ToolDefinition kOskebar{
    "Oskebar",
    {"Drop the C&C N64 ROM onto the icon of this program to fix it."},
    byteorder::ReverseWordBytes};

// The system's file port, with `onRead` called before each read and
// `onWrite` after each write (their numbers count from 1), and `onFlush`
// before the flush.
class WatchedFiles final : public frame::FilePort {
 public:
  std::function<void(int)> onRead = [](int) {};
  std::function<void(int)> onWrite = [](int) {};
  std::function<void()> onFlush = [] {};

  std::uint16_t Open(std::string_view name, frame::FileHandle& handle) override {
    return inner_.Open(name, handle);
  }
  std::uint16_t ReadAt(frame::FileHandle handle, std::int64_t offset, std::uint8_t* buffer,
                       std::uint32_t count, std::uint32_t& done) override {
    onRead(++reads_);
    return inner_.ReadAt(handle, offset, buffer, count, done);
  }
  std::uint16_t WriteAt(frame::FileHandle handle, std::int64_t offset, const std::uint8_t* buffer,
                        std::uint32_t count, std::uint32_t& done) override {
    const std::uint16_t code = inner_.WriteAt(handle, offset, buffer, count, done);
    onWrite(++writes_);
    return code;
  }
  std::uint16_t Size(frame::FileHandle handle, std::int64_t& size) override {
    return inner_.Size(handle, size);
  }
  std::uint16_t FlushToStorage(frame::FileHandle handle) override {
    onFlush();
    return inner_.FlushToStorage(handle);
  }
  std::uint16_t BeginChange(frame::FileHandle handle, std::int64_t offset,
                            std::int64_t length) override {
    return inner_.BeginChange(handle, offset, length);
  }
  std::uint16_t EndChange(frame::FileHandle handle) override { return inner_.EndChange(handle); }
  std::uint16_t Close(frame::FileHandle handle) override { return inner_.Close(handle); }
  std::int64_t SizeLimit() const override { return inner_.SizeLimit(); }
  std::size_t NameLength(std::string_view name) const override { return inner_.NameLength(name); }
  std::string ShownName(std::string_view name) const override { return inner_.ShownName(name); }
  std::uint16_t CodeFor(frame::FileFault fault) const override { return inner_.CodeFor(fault); }

 private:
  frame::FilePort& inner_ = frame::system::Files();
  int reads_ = 0;
  int writes_ = 0;
};

struct ChildEnd {
  int status = 0;
  std::string output;
};

// Runs oskebar on `path` in a child process, over the system's console
// (standard input a pipe holding one key, standard output a pipe) and
// `files`, which `prepare` sets up in the child.
ChildEnd RunOskebar(const std::string& path, const std::function<void(WatchedFiles&)>& prepare) {
  int input[2];
  int output[2];
  EXPECT_EQ(pipe(input), 0);
  EXPECT_EQ(pipe(output), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    for (const int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    WatchedFiles files;
    prepare(files);
    frame::ConsolePort* console = frame::system::OpenConsole();
    if (console == nullptr) _exit(120);
    const int status = frame::RunToolOn(kOskebar, *console, files, {"oskebar", path});
    console->Restore();
    _exit(status);
  }
  close(input[0]);
  close(output[1]);
  EXPECT_EQ(write(input[1], "k", 1), 1);
  close(input[1]);
  ChildEnd end;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(output[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    end.output.append(chunk, static_cast<std::size_t>(got));
  }
  close(output[0]);
  while (waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {
  }
  return end;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

Bytes Reversed(Bytes bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
  }
  return bytes;
}

class PassOnSystemPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cnc64-passes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Make(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// A signal that would end the program, arriving in the middle of a pass,
// waits for the pass to end: the image is converted whole, and then the
// signal ends the program.
TEST_F(PassOnSystemPortsTest, ASignalMidPassWaitsForThePassToEnd) {
  const Bytes rom = RandomBytes(128 * kBlock, 5);
  for (const int signalNumber : {SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGPWR, SIGRTMIN + 2}) {
    SCOPED_TRACE(signalNumber);
    const std::string path = Make("rom.z64", rom);
    const ChildEnd end = RunOskebar(path, [&](WatchedFiles& files) {
      files.onWrite = [signalNumber](int write) {
        if (write == 10) kill(getpid(), signalNumber);
      };
    });
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == signalNumber)
        << "status " << end.status;
    EXPECT_TRUE(Read(path) == Reversed(rom)) << "the image is not converted whole";
    EXPECT_NE(end.output.find("Fixing....\r\nDone.\r\n"), std::string::npos) << end.output;
    fs::remove(path);
  }
}

// Another program that shortens the image during a pass, or writes to it
// after the pass's last write, where the tool could take no lease (it runs
// as a user who does not own the image): the pass fails with 202 and never
// says "Done.".
TEST_F(PassOnSystemPortsTest, WithoutALeaseAnotherProgramsChangeFailsThePass) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a user who does not own the image";
  fs::permissions(dir_, fs::perms::all);
  const Bytes rom = RandomBytes(64 * kBlock, 6);
  struct Case {
    const char* name;
    bool atFlush;     // else before the 40th read
    std::size_t cut;  // the size the other program leaves; 0: it writes instead
  };
  const Case cases[] = {
      {"shortened", false, 20 * kBlock},
      {"shortened to one byte", false, 1},
      {"written after the last write", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make("rom.z64", rom);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                              fs::perms::others_write);
    // The other program: a process of its own (root, the image's owner),
    // asked by the pass through a pipe and answering when it is done.
    int ask[2];
    int done[2];
    ASSERT_EQ(pipe(ask), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t other = fork();
    if (other == 0) {
      char go = 0;
      if (read(ask[0], &go, 1) != 1) _exit(1);
      bool did;
      // A moment later, so that the file system's clock has moved on past
      // the pass's last write even where it counts in ticks.
      if (c.atFlush) usleep(20000);
      if (c.cut != 0) {
        did = truncate(path.c_str(), static_cast<off_t>(c.cut)) == 0;
      } else {
        const int fd = open(path.c_str(), O_WRONLY);
        did = fd >= 0 && pwrite(fd, "XXXX", 4, 0) == 4;
        if (fd >= 0) close(fd);
      }
      const char answer = did ? 'd' : 'e';
      _exit(write(done[1], &answer, 1) == 1 ? 0 : 2);
    }
    const auto askOther = [&] {
      const char go = 'g';
      char answer = 0;
      if (write(ask[1], &go, 1) != 1 || read(done[0], &answer, 1) != 1 || answer != 'd') {
        _exit(121);
      }
    };
    const ChildEnd end = RunOskebar(path, [&](WatchedFiles& files) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(122);
      if (c.atFlush) {
        files.onFlush = askOther;
      } else {
        files.onRead = [&](int read) {
          if (read == 40) askOther();
        };
      }
    });
    int otherStatus = 0;
    waitpid(other, &otherStatus, 0);
    for (const int fd : {ask[0], ask[1], done[0], done[1]}) close(fd);
    EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == frame::kFileChangedCode)
        << "status " << end.status;
    EXPECT_EQ(end.output.find("Done."), std::string::npos) << end.output;
    EXPECT_NE(end.output.find("Runtime error 202 at 0x"), std::string::npos) << end.output;
    fs::remove(path);
  }
}

}  // namespace

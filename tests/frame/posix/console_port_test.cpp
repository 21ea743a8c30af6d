// The POSIX console on real pipes and pseudo-terminals. Each case runs the
// console in a child process whose standard input and output are the pipe
// or terminal under test, and plays the other end itself: it answers the
// cursor query, types keys, sends signals and reads what reached the
// terminal. The child tells what it saw through a report pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame/console_port.h"
#include "frame/frame_state.h"
#include "frame/system_ports.h"
#include "frame/tool_frame.h"
#include "tests/support/fake_files.h"

namespace {

using frame::CellPosition;
using frame::ConsoleEvent;
using frame::ConsoleEventKind;
using frame::ConsolePort;
using frame::ConsoleStart;
using namespace std::chrono_literals;

// ---- descriptors, pipes and the pseudo-terminal -------------------------

class UniqueFd {
 public:
  // Owns one descriptor and closes it on Reset or destruction; -1 means none. Since it can only be
  // moved, each descriptor has exactly one owner to close it.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  // The source is left at -1, so only the new owner closes the descriptor.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Closing a pipe's write end early is how tests give the reader an end of input.
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

// Uses EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
// returns a value. On failure both ends are -1.
PipePair MakePipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(pipe(fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A single write may take only part of the text, for example when a pipe is full, so it loops. A
// call cut short by a signal is retried.
void WriteString(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// Reads what `fd` has within `timeoutMs`; false at its end.
bool ReadSome(int fd, std::string& into, int timeoutMs) {
  // A poll that times out or fails counts as no data yet and returns true. A read of 0 bytes, or a
  // read error other than EINTR, returns false.
  struct pollfd ready {
    fd, POLLIN, 0
  };
  if (poll(&ready, 1, timeoutMs) <= 0) return true;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) into.append(chunk, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Reads `fd` until `wanted` has arrived; false when it does not within `timeoutMs`.
bool ReadUntil(int fd, std::string& into, const std::string& wanted, int timeoutMs = 5000) {
  // Keeps everything read in `into`, including what comes after `wanted`, and polls in 10 ms
  // steps. It also gives up when the other end closes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (into.find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !ReadSome(fd, into, 10)) return false;
  }
  return true;
}

// A pseudo-terminal of 100 columns and 30 rows that passes output through
// unchanged. The test keeps a slave descriptor of its own to look at the
// terminal's modes.
struct PseudoTerminal {
  // The test's side of the terminal: it reads what the program writes and writes what a user would
  // type.
  UniqueFd master;
  UniqueFd slave;
  // Children open the terminal by this name, so that it becomes their controlling terminal.
  std::string slaveName;
};

PseudoTerminal OpenPseudoTerminal() {
  PseudoTerminal terminal;
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's own controlling terminal.
  terminal.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY));
  EXPECT_GE(terminal.master.get(), 0);
  EXPECT_EQ(grantpt(terminal.master.get()), 0);
  EXPECT_EQ(unlockpt(terminal.master.get()), 0);
  terminal.slaveName = ptsname(terminal.master.get());
  terminal.slave = UniqueFd(open(terminal.slaveName.c_str(), O_RDWR | O_NOCTTY));
  EXPECT_GE(terminal.slave.get(), 0);
  struct winsize size {};
  size.ws_col = 100;
  size.ws_row = 30;
  // The console reports this size as size=100x30.
  EXPECT_EQ(ioctl(terminal.slave.get(), TIOCSWINSZ, &size), 0);
  struct termios mode {};
  EXPECT_EQ(tcgetattr(terminal.slave.get(), &mode), 0);
  // With output processing off, a written "\n" reaches the master unchanged instead of becoming
  // "\r\n". The expected strings therefore hold exactly the console's bytes.
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_cc[VERASE] = 8;  // not the default, so that a reset to defaults shows
  EXPECT_EQ(tcsetattr(terminal.slave.get(), TCSANOW, &mode), 0);
  return terminal;
}

// The whole termios state as text, every flag word and control character. Comparing it with
// modeBefore_ catches any mode the console leaves changed.
std::string ModeText(int fd) {
  struct termios mode {};
  if (tcgetattr(fd, &mode) != 0) return "no terminal";
  std::string text = "i=" + std::to_string(mode.c_iflag) + " o=" + std::to_string(mode.c_oflag) +
                     " c=" + std::to_string(mode.c_cflag) + " l=" + std::to_string(mode.c_lflag) +
                     " cc=";
  for (cc_t c : mode.c_cc) text += std::to_string(c) + ",";
  return text;
}

// The modes that the console's raw mode sets, as the child sees them.
std::string RawModeText(int fd) {
  struct termios mode {};
  if (tcgetattr(fd, &mode) != 0) return "no terminal";
  std::string text;
  const std::pair<tcflag_t, const char*> local[] = {
      {ICANON, "icanon"}, {ECHO, "echo"}, {IEXTEN, "iexten"}, {ISIG, "isig"}};
  const std::pair<tcflag_t, const char*> input[] = {
      {IXON, "ixon"}, {ICRNL, "icrnl"}, {INLCR, "inlcr"}, {IGNCR, "igncr"}};
  for (const auto& [flag, name] : local) {
    if ((mode.c_lflag & flag) != 0) text += std::string(name) + " ";
  }
  for (const auto& [flag, name] : input) {
    if ((mode.c_iflag & flag) != 0) text += std::string(name) + " ";
  }
  text += "vquit=" + std::to_string(mode.c_cc[VQUIT]) +
          " vsusp=" + std::to_string(mode.c_cc[VSUSP]) +
          " vmin=" + std::to_string(mode.c_cc[VMIN]) + " vtime=" + std::to_string(mode.c_cc[VTIME]);
  return text;
}

// ---- the child process ----------------------------------------------------

// Lines that the child sends to the test.
class Report {
 public:
  // Each Line call appends a newline, so a Line of Lines(...) text ends in two. That is the "\n\n"
  // at the end of many expected reports.
  explicit Report(int fd) : fd_(fd) {}
  void Line(const std::string& text) { WriteString(fd_, text + "\n"); }

 private:
  int fd_;
};

// Where the child's standard streams come from: -1 for the pseudo-terminal.
struct ChildIo {
  const PseudoTerminal* terminal = nullptr;  // the child's controlling terminal
  const char* term = "xterm-256color";       // the child's TERM
  int input = -1;
  int output = -1;
  int error = -1;  // -1: inherited
  // Closes descriptor 1 after the redirections, so the child starts with no standard output at
  // all.
  bool closeOutput = false;
};

struct Child {
  pid_t pid = -1;
  UniqueFd report;
};

// The child starts a new session, so the slave it opens next becomes its controlling terminal. It
// puts the chosen descriptors on 0, 1 and 2, then closes every other descriptor from 3 to 1023
// except the report pipe, since an inherited write end would keep a reader from ever seeing the
// end of input. It then runs `body` and ends with _exit(0). In the parent the report's write end
// closes when StartChild returns, so the report pipe ends when the child does.
Child StartChild(const ChildIo& io, const std::function<void(Report&)>& body) {
  PipePair report = MakePipe();
  const pid_t pid = fork();
  if (pid == 0) {
    // Set before the console starts: TERM decides the terminal family wherever no start-up answer
    // names one.
    setenv("TERM", io.term, 1);
    setsid();
    const int tty = io.terminal != nullptr ? open(io.terminal->slaveName.c_str(), O_RDWR) : -1;
    dup2(io.input >= 0 ? io.input : tty, 0);
    dup2(io.output >= 0 ? io.output : tty, 1);
    if (io.error >= 0) dup2(io.error, 2);
    if (io.closeOutput) close(1);
    const int keep = report.write.get();
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep) close(fd);
    }
    Report out(keep);
    body(out);
    _exit(0);
  }
  EXPECT_GT(pid, 0);
  return {pid, std::move(report.read)};
}

struct ChildEnd {
  // The waitpid status word, read with WIFEXITED, WIFSIGNALED and the like.
  int status = 0;
  bool timedOut = false;
  std::string report;
  std::string output;  // what reached `drain`
};

// Waits for the child to end, reading its report and `drain` meanwhile.
ChildEnd Finish(Child& child, int drain = -1, std::string output = {}) {
  ChildEnd end;
  end.output = std::move(output);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    ReadSome(child.report.get(), end.report, 5);
    if (drain >= 0) ReadSome(drain, end.output, 5);
    if (waitpid(child.pid, &end.status, WNOHANG) == child.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &end.status, 0);
      end.timedOut = true;
      break;
    }
  }
  // The child has ended: the report pipe is at its end once it is read.
  for (int i = 0; i < 100 && ReadSome(child.report.get(), end.report, 10); ++i) {
  }
  // Reads `drain` until a 20 ms read adds nothing. `before` starts at the largest size_t, so the
  // loop runs at least once.
  if (drain >= 0) {
    for (std::size_t before = ~std::size_t{0}; before != end.output.size();) {
      before = end.output.size();
      ReadSome(drain, end.output, 20);
    }
  }
  return end;
}

// False after a timeout, since the status is then that of the kill.
bool EndedWithZero(const ChildEnd& end) {
  return !end.timedOut && WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
}

bool EndedBySignal(const ChildEnd& end, int signal) {
  return !end.timedOut && WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal;
}

// ---- what the child tells ---------------------------------------------------

std::string Describe(const ConsoleStart& start) {
  std::string text = start.kind == frame::ConsoleKind::kScreen ? "screen" : "stream";
  text += " size=";
  text += start.sizeKnown
              ? std::to_string(start.size.columns) + "x" + std::to_string(start.size.rows)
              : "?";
  text += " cursor=";
  text += start.cursorKnown
              ? std::to_string(start.cursor.column) + "," + std::to_string(start.cursor.row)
              : "?";
  if (start.rowsFromOutputStart) text += " rows-from-output-start";
  return text;
}

// For example the letter k gives "key vk=4B ch=107": the virtual key in hex, the character in
// decimal. Keys with no character, such as the arrows, have ch=0.
std::string Describe(const ConsoleEvent& event) {
  if (event.kind == ConsoleEventKind::kByte) return "byte " + std::to_string(event.character);
  if (event.kind == ConsoleEventKind::kEndOfInput) return "end";
  if (event.kind != ConsoleEventKind::kKey) return "other";
  char text[48];
  std::snprintf(text, sizeof text, "key vk=%02X ch=%u", event.virtualKey, event.character);
  return text;
}

// Takes events until `count` have come or `timeoutMs` has passed.
std::vector<std::string> TakeEvents(ConsolePort& console, std::size_t count, int timeoutMs = 3000) {
  std::vector<std::string> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ConsoleEvent event;
  while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (console.TakeEvent(event)) {
      events.push_back(Describe(event));
    } else {
      console.WaitForInput();
    }
  }
  return events;
}

// One line per entry, each ending in "\n".
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Opens the console and starts it; reports and ends the child without one.
ConsolePort& StartConsole(Report& report, ConsoleStart* start = nullptr) {
  ConsolePort* console = frame::system::OpenConsole();
  if (console == nullptr) {
    report.Line("no console");
    _exit(0);
  }
  const ConsoleStart started = console->Start();
  if (start != nullptr) *start = started;
  return *console;
}

// Builds a string from byte values, so NUL and bytes above 127 can be part of it.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// The application-keypad mode on and off (ESC = and ESC >).
const std::string kKeypadOn = "\x1b=";
const std::string kKeypadOff = "\x1b>";
// The cursor position query; the terminal answers ESC [ row ; column R.
const std::string kCursorQuery = "\x1b[6n";
// Asks for the terminal's name and version.
const std::string kVersionQuery = "\x1b[>0q";
// Asks for the secondary device attributes.
const std::string kAttributesQuery = "\x1b[>c";
// The keyboard-enhancement protocol: the query for its current flags, the push of flags 27, and
// the pop.
const std::string kProtocolQuery = "\x1b[?u";
const std::string kProtocolPush = "\x1b[>27u";
const std::string kProtocolPop = "\x1b[<u";

// ---- byte streams -------------------------------------------------------

TEST(PosixStreamConsoleTest, WritesTheBytesUnchangedToAPipe) {
  // The stream console passes every byte unchanged, escape, NUL, 127 and the high bytes included,
  // and knows neither the size nor the cursor.
  PipePair in = MakePipe();
  PipePair out = MakePipe();
  // More than a pipe holds, so that the writes come out in parts.
  std::string bytes = Bytes({'A', 27, '[', '2', 'J', 0, 1, 127, 128, 255, '\r', '\n', '\t'});
  // While the child writes, the parent drains the pipe in Finish.
  bytes += std::string(200000, 'x');
  Child child =
      StartChild({.input = in.read.get(), .output = out.write.get()}, [&](Report& report) {
        ConsoleStart start;
        ConsolePort& console = StartConsole(report, &start);
        report.Line(Describe(start));
        console.WriteStream(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        console.Flush();
        console.Restore();
      });
  // The parent's copy of the write end is closed, so the drain sees the end once the child exits.
  out.write.Reset();
  const ChildEnd end = Finish(child, out.read.get());
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "stream size=? cursor=?\n");
  EXPECT_TRUE(end.output == bytes) << "got " << end.output.size() << " bytes";
}

TEST(PosixStreamConsoleTest, GivesEachInputByteThenTheEndOfInput) {
  PipePair in = MakePipe();
  PipePair out = MakePipe();
  WriteString(in.write.get(), Bytes({'a', 0, 255, '\n'}));
  // Closing the write end before the child starts puts the end of input right after the four
  // bytes.
  in.write.Reset();
  Child child = StartChild({.input = in.read.get(), .output = out.write.get()}, [](Report& report) {
    ConsolePort& console = StartConsole(report);
    report.Line(Lines(TakeEvents(console, 7)));
  });
  const ChildEnd end = Finish(child, out.read.get());
  EXPECT_TRUE(EndedWithZero(end));
  // Seven takes: the four bytes, then "end" three times.
  EXPECT_EQ(end.report, "byte 97\nbyte 0\nbyte 255\nbyte 10\nend\nend\nend\n\n");
}

TEST(PosixStreamConsoleTest, AnEmptyPipeGivesNoEventWithoutWaitingOrChangingThePipe) {
  PipePair in = MakePipe();
  PipePair out = MakePipe();
  Child child = StartChild({.input = in.read.get(), .output = out.write.get()}, [](Report& report) {
    // The descriptor flags are read before the console starts, to show that it leaves fd 0's flags
    // as they were.
    const int flagsBefore = fcntl(0, F_GETFL);
    ConsolePort& console = StartConsole(report);
    ConsoleEvent event;
    const auto before = std::chrono::steady_clock::now();
    const bool got = console.TakeEvent(event);
    const auto took = std::chrono::steady_clock::now() - before;
    // Under 100 ms counts as not waiting.
    report.Line(got ? "event" : took < 100ms ? "none at once" : "none after a wait");
    report.Line(fcntl(0, F_GETFL) == flagsBefore ? "flags kept" : "flags changed");
    report.Line("waiting");
    report.Line(Lines(TakeEvents(console, 2)));
  });
  std::string seen;
  // The 'z' is written only after "waiting" arrives, so the second TakeEvents has to wait for it.
  EXPECT_TRUE(ReadUntil(child.report.get(), seen, "waiting\n"));
  WriteString(in.write.get(), "z");
  in.write.Reset();
  const ChildEnd end = Finish(child, out.read.get());
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(seen + end.report, "none at once\nflags kept\nwaiting\nbyte 122\nend\n\n");
}

TEST(PosixStreamConsoleTest, NoConsoleWithoutAStandardOutputToWriteTo) {
  struct Case {
    const char* name;
    bool closeOutput;
  };
  // Two ways of having nothing to write to: descriptor 1 closed, or descriptor 1 open on /dev/null
  // for reading only.
  for (const Case& c : {Case{"closed", true}, Case{"read-only", false}}) {
    SCOPED_TRACE(c.name);
    // Standard error goes to a pipe, so the test can read the line OpenConsole writes there.
    PipePair error = MakePipe();
    UniqueFd readOnly(open("/dev/null", O_RDONLY));
    Child child =
        StartChild({.input = readOnly.get(),
                    .output = readOnly.get(),
                    .error = error.write.get(),
                    .closeOutput = c.closeOutput},
                   [](Report& report) {
                     report.Line(frame::system::OpenConsole() == nullptr ? "none" : "console");
                   });
    error.write.Reset();
    const ChildEnd end = Finish(child, error.read.get());
    EXPECT_TRUE(EndedWithZero(end));
    EXPECT_EQ(end.report, "none\n");
    // One line of text on the standard error stream.
    ASSERT_FALSE(end.output.empty());
    EXPECT_EQ(end.output.find('\n'), end.output.size() - 1) << end.output;
  }
}

TEST(PosixStreamConsoleTest, AReaderThatWentAwayDoesNotEndTheProgram) {
  PipePair in = MakePipe();
  PipePair out = MakePipe();
  // Closing the read end first makes every write to the pipe fail. By default such a write also
  // raises SIGPIPE and ends the process, so "went on" shows the child survived it.
  out.read.Reset();
  Child child = StartChild({.input = in.read.get(), .output = out.write.get()}, [](Report& report) {
    ConsolePort& console = StartConsole(report);
    const std::uint8_t text[] = {'l', 'o', 's', 't'};
    console.WriteStream(text);
    console.Flush();
    report.Line("went on");
    console.Restore();
  });
  const ChildEnd end = Finish(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "went on\n");
}

// ---- a terminal ---------------------------------------------------------

class PosixTerminalConsoleTest : public ::testing::Test {
 protected:
  // Taken before each test, so the test can show the console put back every mode it changed.
  void SetUp() override { modeBefore_ = ModeText(terminal_.slave.get()); }

  // Starts `body` on the terminal; returns what reached the terminal up to
  // the cursor query, which it answers with `answer` unless that is empty.
  Child StartOnTerminal(const std::function<void(Report&)>& body, const std::string& answer,
                        ChildIo io = {}) {
    io.terminal = &terminal_;
    Child child = StartChild(io, body);
    if (!answer.empty()) {
      EXPECT_TRUE(ReadUntil(terminal_.master.get(), screen_, kCursorQuery)) << screen_;
      // The answer may carry bytes before and after the cursor report; these stand for keys typed
      // around it.
      WriteString(terminal_.master.get(), answer);
    }
    return child;
  }

  ChildEnd FinishOnTerminal(Child& child) {
    // screen_ is passed in, so the output read before the query and the output read after it form
    // one text.
    ChildEnd end = Finish(child, terminal_.master.get(), screen_);
    const std::size_t query = end.output.find(kCursorQuery);
    // Stays empty when no query was sent.
    afterQuery_ = query == std::string::npos ? "" : end.output.substr(query + kCursorQuery.size());
    return end;
  }

  // Writes the keys only after the child reports "ready", which it does once the console has
  // started and the terminal is raw. The report text read here is kept in reportSoFar_, since
  // Finish only gets what follows.
  void TypeWhenReady(Child& child, const std::string& keys) {
    std::string seen;
    EXPECT_TRUE(ReadUntil(child.report.get(), seen, "ready\n"));
    reportSoFar_ += seen;
    WriteString(terminal_.master.get(), keys);
  }

  // A fresh pseudo-terminal for each test.
  PseudoTerminal terminal_ = OpenPseudoTerminal();
  std::string modeBefore_;
  std::string screen_;
  std::string afterQuery_;   // what reached the terminal after the cursor query
  std::string reportSoFar_;  // report lines read before the child ended
};

TEST_F(PosixTerminalConsoleTest, StartsWithSizeAndCursorAndKeepsKeysTypedAroundTheAnswer) {
  // Typed before the program started, while the terminal was still cooked.
  WriteString(terminal_.master.get(), "k");
  // 'q' comes before the cursor report and 'z' after it, in the same answer. Together with the 'k'
  // typed earlier, all three come out as keys in typing order. The report "\x1b[7;9R" puts the
  // cursor at row 7, column 9.
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsoleStart start;
        ConsolePort& console = StartConsole(report, &start);
        report.Line(Describe(start));
        report.Line(RawModeText(0));
        report.Line(Lines(TakeEvents(console, 3)));
        console.Restore();
      },
      "q\x1b[7;9Rz");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report,
            "screen size=100x30 cursor=9,7 rows-from-output-start\n"
            "isig vquit=0 vsusp=0 vmin=0 vtime=0\n"
            "key vk=4B ch=107\nkey vk=51 ch=113\nkey vk=5A ch=122\n\n");
  // The queries go out together; the keypad mode is set once the answers
  // are in, nothing typed is echoed, and the keypad mode is reset at the end.
  EXPECT_NE(end.output.find(kProtocolQuery + kVersionQuery + kAttributesQuery + kCursorQuery),
            std::string::npos)
      << end.output;
  // After the query the terminal gets only the keypad mode's set and reset: k, q and z are not
  // echoed.
  EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, WithoutAnAnswerTheCursorIsUnknownAfterAShortWait) {
  Child child = StartOnTerminal(
      [](Report& report) {
        // With no answer, the start must take at least 300 ms and less than 2 s.
        const auto before = std::chrono::steady_clock::now();
        ConsoleStart start;
        ConsolePort& console = StartConsole(report, &start);
        const auto took = std::chrono::steady_clock::now() - before;
        report.Line(Describe(start));
        report.Line(took >= 300ms && took < 2s ? "waited briefly" : "waited wrongly");
        console.Restore();
      },
      "");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "screen size=100x30 cursor=? rows-from-output-start\nwaited briefly\n");
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, RestoreIsSafeToRepeat) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        // After the first Restore the terminal is cooked again. The second call must change
        // nothing, so the keypad reset appears only once.
        console.Restore();
        report.Line(RawModeText(0));
        console.Restore();
      },
      "\x1b[1;1R");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report.find("icanon echo iexten isig"), 0u) << end.report;
  EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, PlacesTheCursorOnlyWhenItStandsElsewhere) {
  // "Hi" lands where the terminal reported its cursor, row 3, column 5, and "!" follows at column
  // 7, so neither needs a move. PlaceCursor({8, 3}) names where the cursor already stands and
  // writes nothing. After "ab" fills columns 99 and 100, the "c" at the start of the next row
  // still gets its own move instead of relying on the wrap. ScrollUp moves to row 30 and sends a
  // line feed. Moves are written as ESC [ row ; column H.
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        auto draw = [&](CellPosition at, const char* text) {
          console.DrawRun(at, std::span(reinterpret_cast<const std::uint8_t*>(text),
                                        std::char_traits<char>::length(text)));
        };
        draw({5, 3}, "Hi");  // where the terminal reported its cursor
        draw({7, 3}, "!");
        console.PlaceCursor({8, 3});
        console.PlaceCursor({1, 4});
        draw({99, 4}, "ab");  // ends in the last column: the terminal waits to wrap
        draw({1, 5}, "c");
        console.ScrollUp();
        console.PlaceCursor({2, 30});
        console.Flush();
        console.Restore();
      },
      "\x1b[3;5R");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(afterQuery_,
            kKeypadOn + "Hi!\x1b[4;1H\x1b[4;99Hab\x1b[5;1Hc\x1b[30;1H\n\x1b[30;2H" + kKeypadOff);
}

// PrintTo names each case by its locale in test output.
struct GlyphCase {
  const char* locale;
  std::string expected;
  friend void PrintTo(const GlyphCase& c, std::ostream* out) { *out << c.locale; }
};

class PosixTerminalGlyphTest : public PosixTerminalConsoleTest,
                               public ::testing::WithParamInterface<GlyphCase> {};

TEST_P(PosixTerminalGlyphTest, DrawsCodePage437InTheLocalesCharacters) {
  const GlyphCase& c = GetParam();
  // Skips when the locale is not installed, which newlocale shows by returning null.
  locale_t probe = newlocale(LC_CTYPE_MASK, c.locale, nullptr);
  if (probe == nullptr) GTEST_SKIP() << "no locale " << c.locale;
  freelocale(probe);
  Child child = StartOnTerminal(
      [&](Report& report) {
        // Set in the child before the console starts, so the console sees this locale.
        setenv("LC_ALL", c.locale, 1);
        ConsolePort& console = StartConsole(report);
        // 'a' and '~' are printable ASCII; the other six are code page 437 positions drawn as
        // glyphs. In the C locale, which has only ASCII, each of the six becomes '?'.
        const std::uint8_t codes[] = {'a', 1, 27, 127, 128, 155, 255, '~'};
        console.DrawRun({1, 1}, codes);
        console.Flush();
        console.Restore();
      },
      "\x1b[1;1R");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(afterQuery_, kKeypadOn + c.expected + kKeypadOff);
}

INSTANTIATE_TEST_SUITE_P(
    Posix, PosixTerminalGlyphTest,
    ::testing::Values(
        // a, smiling face, left arrow, house, C cedilla, cent, no-break space, ~
        GlyphCase{"C.UTF-8", "a\u263A\u2190\u2302\u00C7\u00A2\u00A0~"},
        GlyphCase{"C", "a??????~"}));

TEST_F(PosixTerminalConsoleTest, NoCodeReachesTheTerminalAsAControl) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    // Each locale runs in a child of its own on the same terminal, so the output is cleared for
    // each round.
    screen_.clear();
    Child child = StartOnTerminal(
        [&](Report& report) {
          setenv("LC_ALL", locale, 1);
          ConsolePort& console = StartConsole(report);
          std::vector<std::uint8_t> codes;
          for (int code = 0; code < 256; ++code) codes.push_back(static_cast<std::uint8_t>(code));
          for (int row = 1; row <= 4; ++row) {
            console.DrawRun({1, row},
                            std::span(codes).subspan(static_cast<std::size_t>(row - 1) * 64, 64));
          }
          console.Flush();
          console.Restore();
        },
        "\x1b[1;1R");
    const ChildEnd end = FinishOnTerminal(child);
    ASSERT_TRUE(EndedWithZero(end));
    ASSERT_GE(afterQuery_.size(), kKeypadOn.size() + kKeypadOff.size());
    // Without the keypad's setting and reset and the cursor placements,
    // only glyphs are left.
    const std::string glyphs = std::regex_replace(
        afterQuery_.substr(kKeypadOn.size(),
                           afterQuery_.size() - kKeypadOn.size() - kKeypadOff.size()),
        std::regex("\x1b\\[[0-9]+;[0-9]+H"), "");
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const auto byte = static_cast<unsigned char>(glyphs[i]);
      // Codes below 0x20, and 0x7F, would act on the terminal instead of showing.
      ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte " << int{byte} << " at " << i;
      // The second byte of a UTF-8 sequence for U+0080..U+009F (C1 controls).
      ASSERT_FALSE(byte == 0xC2 && i + 1 < glyphs.size() &&
                   static_cast<unsigned char>(glyphs[i + 1]) < 0xA0)
          << "C1 control at " << i;
    }
    std::string printable;
    for (char c = ' '; c <= '~'; ++c) printable += c;
    // In the C locale: 32 question marks for codes 0 to 31, the 95 printable codes 32 to 126
    // unchanged, and 129 question marks for codes 127 to 255.
    if (std::string(locale) == "C") {
      EXPECT_EQ(glyphs, std::string(32, '?') + printable + std::string(129, '?'));
    } else {
      EXPECT_NE(glyphs.find(printable), std::string::npos) << "printable ASCII passes unchanged";
    }
  }
}

TEST_F(PosixTerminalConsoleTest, ALoneEscapeWaitsBrieflyWhileASplitSequenceDecodesWhole) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        report.Line(Lines(TakeEvents(console, 3)));
        console.Restore();
      },
      "\x1b[1;1R");
  // The lone ESC, followed by a pause of 400 ms, must come out as the Escape key (vk=1B ch=27).
  // ESC [ and A, sent 5 ms apart, must come out as one Up key (vk=26 ch=0).
  TypeWhenReady(child, "\x1b");
  // Well past the gap that ends a lone Escape; the rest of a sequence
  // that a slow link splits comes well within it.
  std::this_thread::sleep_for(400ms);
  WriteString(terminal_.master.get(), "\x1b[");
  std::this_thread::sleep_for(5ms);
  WriteString(terminal_.master.get(), "Ax");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(reportSoFar_ + end.report,
            "ready\nkey vk=1B ch=27\nkey vk=26 ch=0\nkey vk=58 ch=120\n\n");
}

TEST_F(PosixTerminalConsoleTest, ControlBackslashAndControlZAreKeys) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        report.Line(Lines(TakeEvents(console, 2)));
        console.Restore();
      },
      "\x1b[1;1R");
  // With the quit and suspend characters off in raw mode (vquit=0, vsusp=0), these two bytes raise
  // no signal and arrive as keys: 0x1C as vk=DC ch=28 and 0x1A as vk=5A ch=26.
  TypeWhenReady(child, "\x1c\x1a");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end)) << "status " << end.status;
  EXPECT_EQ(end.report, "key vk=DC ch=28\nkey vk=5A ch=26\n\n");
}

TEST_F(PosixTerminalConsoleTest, AHangUpEndsTheInput) {
  Child child = StartOnTerminal(
      [](Report& report) {
        signal(SIGHUP, SIG_IGN);  // the hang-up must end the input, not the test's child
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        report.Line(Lines(TakeEvents(console, 3)));
        console.Restore();
      },
      "\x1b[1;1R");
  std::string seen;
  EXPECT_TRUE(ReadUntil(child.report.get(), seen, "ready\n"));
  // Closing the master hangs up the terminal. Every take after that must give "end".
  terminal_.master.Reset();
  const ChildEnd end = Finish(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(seen + end.report, "ready\nend\nend\nend\n\n");
}

TEST_F(PosixTerminalConsoleTest, ControlCEndsTheProgramWithTheTerminalPutBack) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        TakeEvents(console, 1, 5000);
        report.Line("not interrupted");
      },
      "\x1b[1;1R");
  // 0x03 is the interrupt character and ISIG stays on, so the terminal raises SIGINT. The child
  // must end by it, with the keypad reset sent and every mode restored, and must not reach "not
  // interrupted".
  TypeWhenReady(child, "\x03");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedBySignal(end, SIGINT)) << "status " << end.status;
  EXPECT_EQ(end.report, "");
  EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

// Every signal that ends a program by default and can be caught, but the
// program's own faults: the named ones, and the first, a middle and the
// last of the real-time signals.
std::vector<int> Interruptions() {
  return {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2,  SIGALRM,      SIGVTALRM,
          SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
}

TEST_F(PosixTerminalConsoleTest, InterruptionsEndTheProgramWithTheTerminalPutBack) {
  for (int signalNumber : Interruptions()) {
    SCOPED_TRACE(signalNumber);
    screen_.clear();
    Child child = StartOnTerminal(
        [&](Report& report) {
          // Some of these signals, such as SIGQUIT, SIGXCPU and SIGXFSZ, dump core by default. A
          // core limit of zero keeps them from writing core files.
          const struct rlimit noCore { 0, 0 };
          setrlimit(RLIMIT_CORE, &noCore);
          StartConsole(report);
          // The child sends the signal to itself, right after the console has started.
          kill(getpid(), signalNumber);
          report.Line("not interrupted");
        },
        "\x1b[1;1R");
    const ChildEnd end = FinishOnTerminal(child);
    EXPECT_TRUE(EndedBySignal(end, signalNumber)) << "status " << end.status;
    EXPECT_EQ(end.report, "");
    EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
    EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
  }
}

TEST_F(PosixTerminalConsoleTest, AHeldInterruptionWaitsForTheRelease) {
  for (int signalNumber : Interruptions()) {
    SCOPED_TRACE(signalNumber);
    screen_.clear();
    Child child = StartOnTerminal(
        [&](Report& report) {
          const struct rlimit noCore { 0, 0 };
          setrlimit(RLIMIT_CORE, &noCore);
          ConsolePort& console = StartConsole(report);
          // Two holds are taken and then released one at a time. The signal raised under them must
          // not act until the second, outer release, so both report lines appear and "not
          // interrupted" does not.
          console.HoldInterruptions(true);
          console.HoldInterruptions(true);
          kill(getpid(), signalNumber);
          report.Line("held");
          console.HoldInterruptions(false);
          report.Line("still held by the outer hold");
          console.HoldInterruptions(false);
          report.Line("not interrupted");
        },
        "\x1b[1;1R");
    const ChildEnd end = FinishOnTerminal(child);
    EXPECT_TRUE(EndedBySignal(end, signalNumber)) << "status " << end.status;
    EXPECT_EQ(end.report, "held\nstill held by the outer hold\n");
    EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
    EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
  }
}

// Two interruptions during a hold: the first is the one acted on.
TEST_F(PosixTerminalConsoleTest, TheFirstHeldInterruptionEndsTheProgram) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        console.HoldInterruptions(true);
        // SIGUSR1 is raised first and SIGTERM second; the child must end by SIGUSR1.
        kill(getpid(), SIGUSR1);
        kill(getpid(), SIGTERM);
        report.Line("held");
        console.HoldInterruptions(false);
      },
      "\x1b[1;1R");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedBySignal(end, SIGUSR1)) << "status " << end.status;
  EXPECT_EQ(end.report, "held\n");
}

TEST_F(PosixTerminalConsoleTest, ABackgroundJobWaitingForTheTerminalEndsOnRequest) {
  Child child = StartOnTerminal(
      [](Report& report) {
        // The grandchild becomes a process group of its own, and so a background job of the
        // terminal's session. Trying to set up the terminal from there stops it with SIGTTOU
        // before anything is written.
        const pid_t job = fork();
        if (job == 0) {
          setpgid(0, 0);  // a job of the terminal's session, not in the foreground
          StartConsole(report);
          report.Line("started in the background");
          _exit(0);
        }
        // Both processes call setpgid, so the group exists whichever of them runs first.
        setpgid(job, job);
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        report.Line(WIFSTOPPED(status) ? "stopped by " + std::to_string(WSTOPSIG(status))
                                       : "not stopped");
        // What a shell's "kill %1" does.
        kill(job, SIGTERM);
        // A SIGTERM sent to a stopped process stays pending until the process is continued;
        // SIGCONT lets it act.
        kill(job, SIGCONT);
        bool ended = false;
        // Up to 300 checks 10 ms apart, about 3 s, then SIGKILL so that the test cannot hang.
        for (int i = 0; i < 300 && !ended; ++i) {
          ended = waitpid(job, &status, WNOHANG) == job;
          if (!ended) usleep(10000);
        }
        if (!ended) kill(job, SIGKILL);
        report.Line(ended && WIFSIGNALED(status) ? "ended by " + std::to_string(WTERMSIG(status))
                                                 : "still waiting");
      },
      "");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "stopped by " + std::to_string(SIGTTOU) + "\nended by " +
                            std::to_string(SIGTERM) + "\n");
  // Nothing reached the terminal: no query and no keypad mode.
  EXPECT_EQ(end.output, "");
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, ATerminalWithKeysFromAPipe) {
  // Standard input is a pipe holding 'p' and then its end, while the output is the terminal. The
  // console is therefore a screen, and raw mode is set on descriptor 1, as RawModeText(1) shows.
  PipePair in = MakePipe();
  WriteString(in.write.get(), "p");
  in.write.Reset();
  ChildIo io;
  io.input = in.read.get();
  Child child = StartOnTerminal(
      [](Report& report) {
        // Counts the open descriptors below 1024, before the start and after Restore, to show the
        // console closed everything it opened.
        const auto openFiles = [] {
          int count = 0;
          for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
          return count;
        };
        const int filesBefore = openFiles();
        ConsoleStart start;
        ConsolePort& console = StartConsole(report, &start);
        report.Line(Describe(start));
        report.Line(RawModeText(1));
        report.Line(Lines(TakeEvents(console, 2)));
        console.Restore();
        report.Line(openFiles() == filesBefore ? "files closed" : "a file left open");
      },
      "t\x1b[2;3R", io);
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  // The key typed at the terminal is neither echoed nor taken as input.
  EXPECT_EQ(end.report,
            "screen size=100x30 cursor=3,2 rows-from-output-start\n"
            "isig vquit=0 vsusp=0 vmin=0 vtime=0\n"
            "byte 112\nend\n\n"
            "files closed\n");
  EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, KeysFromATerminalWithOutputToAPipe) {
  // The reverse arrangement: keys come from the terminal and the output goes to a pipe. The
  // console is a stream and sends no query, so no answer is given. It still sets raw mode on
  // descriptor 0, and 'w' arrives as a key.
  PipePair out = MakePipe();
  ChildIo io;
  io.output = out.write.get();
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsoleStart start;
        ConsolePort& console = StartConsole(report, &start);
        report.Line(Describe(start));
        report.Line(RawModeText(0));
        report.Line("ready");
        report.Line(Lines(TakeEvents(console, 1)));
        console.Restore();
      },
      "", io);
  out.write.Reset();
  TypeWhenReady(child, "w");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(reportSoFar_ + end.report,
            "stream size=? cursor=?\n"
            "isig vquit=0 vsusp=0 vmin=0 vtime=0\n"
            "ready\nkey vk=57 ch=119\n\n");
  // No query and no keypad mode on a terminal that is not written to.
  EXPECT_EQ(end.output, "");
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

// The processor time the calling process has used.
std::chrono::microseconds CpuTime() {
  // User plus system time of the calling process, from getrusage.
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const struct timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Waits as the key rules do, and tells whether the wait cost (almost) no
// processor time while it lasted at least `atLeast`.
void WaitForOneEventIdly(ConsolePort& console, Report& report, std::chrono::milliseconds atLeast) {
  // Counts the wait as idle when the processor time stays under a tenth of the time waited.
  // Against the parent's 600 ms pause, that is under 60 ms.
  const auto cpuBefore = CpuTime();
  const auto before = std::chrono::steady_clock::now();
  ConsoleEvent event;
  while (!console.TakeEvent(event)) console.WaitForInput();
  const auto waited = std::chrono::steady_clock::now() - before;
  const auto cpu = CpuTime() - cpuBefore;
  report.Line(Describe(event));
  report.Line(waited >= atLeast ? "waited" : "did not wait");
  // A wait that spins uses about as much processor time as it lasts.
  report.Line(cpu * 10 < waited ? "idle" : "busy: " + std::to_string(cpu.count()) + " us");
}

TEST_F(PosixTerminalConsoleTest, WaitingForAKeyIsIdleAndEndsWhenTheKeyComes) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        WaitForOneEventIdly(console, report, 400ms);
        console.Restore();
      },
      "\x1b[1;1R");
  std::string seen;
  EXPECT_TRUE(ReadUntil(child.report.get(), seen, "ready\n"));
  // The 600 ms before the key leave room for the child's start, on top of the 400 ms wait the
  // child demands.
  std::this_thread::sleep_for(600ms);
  WriteString(terminal_.master.get(), "k");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(seen + end.report, "ready\nkey vk=4B ch=107\nwaited\nidle\n");
}

TEST(PosixStreamConsoleTest, WaitingForAByteIsIdleAndEndsWhenTheByteComes) {
  PipePair in = MakePipe();
  PipePair out = MakePipe();
  Child child = StartChild({.input = in.read.get(), .output = out.write.get()}, [](Report& report) {
    ConsolePort& console = StartConsole(report);
    report.Line("ready");
    WaitForOneEventIdly(console, report, 400ms);
    // At the end of the input a wait returns at once.
    const auto before = std::chrono::steady_clock::now();
    // With the write end closed after 'q', this wait must return at once, and the next take must
    // give "end".
    console.WaitForInput();
    ConsoleEvent event;
    report.Line(console.TakeEvent(event) ? Describe(event) : "none");
    report.Line(std::chrono::steady_clock::now() - before < 1s ? "at once" : "after a wait");
  });
  std::string seen;
  EXPECT_TRUE(ReadUntil(child.report.get(), seen, "ready\n"));
  std::this_thread::sleep_for(600ms);
  WriteString(in.write.get(), "q");
  in.write.Reset();
  const ChildEnd end = Finish(child, out.read.get());
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(seen + end.report, "ready\nbyte 113\nwaited\nidle\nend\nat once\n");
}

// Keys typed after the last one the program takes stay in the terminal,
// for the shell.
TEST_F(PosixTerminalConsoleTest, OnlyTheBytesOfTheKeysTakenAreRead) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        report.Line(Lines(TakeEvents(console, 2)));
        std::this_thread::sleep_for(200ms);  // more than the gap of a sequence
        int left = -1;
        ioctl(0, FIONREAD, &left);
        report.Line("left " + std::to_string(left));
        console.Restore();
      },
      "\x1b[1;1R");
  // The keys are 'a', Down (ESC [ B), "bcd" and Up (ESC [ A). The child takes two events, 'a' and
  // Down, so 3 + 3 = 6 bytes must stay unread, as FIONREAD reports.
  TypeWhenReady(child, "a\x1b[Bbcd\x1b[A");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(reportSoFar_ + end.report, "ready\nkey vk=41 ch=97\nkey vk=28 ch=0\n\nleft 6\n");
}

TEST_F(PosixTerminalConsoleTest, ANewWindowSizeIsReadAfterAResize) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        frame::ScreenSize size;
        // The first check, made before any resize, must find nothing.
        report.Line(console.TakeNewSize(size) ? "resized at once" : "ready");
        bool resized = false;
        // Polls for up to 3 s in 10 ms steps.
        for (int i = 0; i < 300 && !resized; ++i) {
          resized = console.TakeNewSize(size);
          if (!resized) usleep(10000);
        }
        report.Line(resized ? std::to_string(size.columns) + "x" + std::to_string(size.rows)
                            : "no resize seen");
        // A new size is reported only once: the second call must find nothing.
        report.Line(console.TakeNewSize(size) ? "told twice" : "told once");
        console.Restore();
      },
      "\x1b[1;1R");
  std::string seen;
  EXPECT_TRUE(ReadUntil(child.report.get(), seen, "ready\n"));
  struct winsize smaller {};
  smaller.ws_col = 60;
  smaller.ws_row = 12;
  EXPECT_EQ(ioctl(terminal_.slave.get(), TIOCSWINSZ, &smaller), 0);  // signals SIGWINCH
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(seen + end.report, "ready\n60x12\ntold once\n");
}

// Called in a child that plays the shell (with SIGTTOU ignored): starts the
// console in a job of its own in the foreground, which reports one event
// and ends; returns once the console has started.
pid_t StartConsoleAsForegroundJob(Report& report) {
  PipePair started = MakePipe();
  const pid_t job = fork();
  // The job makes itself a process group and waits until the shell has made that group the
  // terminal's foreground.
  if (job == 0) {
    setpgid(0, 0);
    while (tcgetpgrp(0) != getpgrp()) usleep(1000);
    // The ignored SIGTTOU is inherited from the shell; the job puts the default action back.
    signal(SIGTTOU, SIG_DFL);
    ConsolePort& console = StartConsole(report);
    // One byte tells the shell that the console has started; the shell blocks reading it.
    WriteString(started.write.get(), "s");
    // The 8 s cover the stop and resume the tests put the job through before the key comes.
    report.Line(Lines(TakeEvents(console, 1, 8000)));
    console.Restore();
    _exit(0);
  }
  // The shell also sets the group and hands it the terminal, so the order in which the two
  // processes run does not matter.
  setpgid(job, job);
  tcsetpgrp(0, job);
  char byte = 0;
  if (read(started.read.get(), &byte, 1) != 1) report.Line("job did not start");
  return job;
}

// A stop from outside puts the terminal back for the shell; going on in
// the background leaves it so; `fg` sets raw mode and the keypad again,
// and keys then arrive one by one, unechoed.
TEST_F(PosixTerminalConsoleTest, AStopPutsTheTerminalBackAndFgSetsItUpAgain) {
  Child child = StartOnTerminal(
      [](Report& report) {
        // This child plays the shell; the program runs as its job.
        signal(SIGTTOU, SIG_IGN);
        const std::string cooked = ModeText(0);
        const pid_t job = StartConsoleAsForegroundJob(report);
        // "cooked" means the modes equal those the shell saw before the job started; "raw" means
        // ICANON is off.
        const auto mode = [&] {
          const std::string now = ModeText(0);
          return now == cooked ? std::string("cooked")
                 : now.find("l=") != std::string::npos &&
                         RawModeText(0).find("icanon") == std::string::npos
                     ? std::string("raw")
                     : std::string("other");
        };
        // Polls for up to 2 s, since the job sets raw mode again only after it has resumed.
        const auto awaitMode = [&](const std::string& wanted) {
          for (int i = 0; i < 200 && mode() != wanted; ++i) usleep(10000);
          return mode();
        };
        report.Line("started " + mode());
        int status = 0;
        // SIGTSTP is what the suspend key sends to the foreground job.
        kill(job, SIGTSTP);
        waitpid(job, &status, WUNTRACED);
        report.Line(WIFSTOPPED(status) ? "stopped by " + std::to_string(WSTOPSIG(status))
                                       : "not stopped");
        tcsetpgrp(0, getpgrp());  // the shell takes the terminal
        report.Line("stopped " + mode());
        // The job resumes in the background and must leave the terminal cooked.
        kill(job, SIGCONT);  // bg
        // Gives the job 200 ms to change the terminal, should it do so in the background.
        usleep(200000);
        report.Line("background " + mode());
        tcsetpgrp(0, job);  // fg
        kill(job, SIGCONT);
        report.Line("foreground " + awaitMode("raw"));
        report.Line("ready");
        waitpid(job, &status, 0);
        report.Line(WIFEXITED(status) ? "job ended " + std::to_string(WEXITSTATUS(status))
                                      : "job killed");
        report.Line("after " + mode());
      },
      "\x1b[1;1R");
  TypeWhenReady(child, "k");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(reportSoFar_ + end.report,
            "started raw\nstopped by " + std::to_string(SIGTSTP) +
                "\nstopped cooked\nbackground cooked\nforeground raw\nready\n"
                "key vk=4B ch=107\n\njob ended 0\nafter cooked\n");
  // The keypad mode is set and reset twice: set at the first start and reset at the stop, then set
  // again at fg and reset at the end.
  EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff + kKeypadOn + kKeypadOff);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

// Closed standard streams are opened on the null device, so that the file a
// program opens next never takes their place; a closed standard output
// still reads as nothing to write to.
TEST(PosixProcessTest, ClosedStandardStreamsAreOpenedOnTheNullDevice) {
  PipePair report = MakePipe();
  const pid_t pid = fork();
  if (pid == 0) {
    Report out(report.write.get());
    // All three standard descriptors are closed before the call.
    close(0);
    close(1);
    close(2);
    frame::system::OpenClosedStandardStreams();
    // The null device is recognised by its device number and by being a character device.
    struct stat null {};
    stat("/dev/null", &null);
    std::string seen;
    for (int fd = 0; fd < 3; ++fd) {
      struct stat status {};
      const bool isNull =
          fstat(fd, &status) == 0 && status.st_rdev == null.st_rdev && S_ISCHR(status.st_mode);
      const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
      seen += std::to_string(fd) + (isNull ? " null " : " other ") +
              (mode == O_RDONLY   ? "r"
               : mode == O_WRONLY ? "w"
                                  : "rw") +
              "\n";
    }
    // Any file the process can read will do; only the descriptor number matters.
    const int next = open("/proc/self/exe", O_RDONLY);
    seen += "next " + std::string(next >= 3 ? "above" : "standard") + "\n";
    seen += frame::system::OpenConsole() == nullptr ? "no console\n" : "console\n";
    out.Line(seen);
    _exit(0);
  }
  report.write.Reset();
  std::string seen;
  // Reads the report until "console\n", which also ends "no console\n".
  ReadUntil(report.read.get(), seen, "console\n", 5000);
  int status = 0;
  waitpid(pid, &status, 0);
  // 0 and 1 are open for reading and 2 for writing, all on the null device. The next open gets 3
  // or above, and with output open only for reading there is no console.
  EXPECT_EQ(seen, "0 null r\n1 null r\n2 null w\nnext above\nno console\n\n");
}

// ---- terminal families and the keyboard-enhancement protocol -------------

// Reads key codes through the frame's key rules on the real console until
// `count` have come, and reports them.
void ReportCodes(ConsolePort& console, Report& report, std::size_t count) {
  // Starts the frame on the real console with an empty fake file system, then reads codes through
  // ReadKeyCode. A special key gives 0 and then a second code, so it counts twice toward `count`.
  testing_support::FakeFiles files;
  frame::detail::Begin(console, files, {"tool"});
  std::string codes;
  for (std::size_t i = 0; i < count; ++i) codes += std::to_string(frame::ReadKeyCode()) + " ";
  report.Line(codes);
}

// The terminal is known by its answers to the start-up queries; TERM
// decides where nothing that names a terminal answers. Either decides the
// keypad's mode and what the keys' sequences mean.
TEST_F(PosixTerminalConsoleTest, AnswersOrTermDecideTheKeypadModeAndWhatTheKeysMean) {
  struct Case {
    const char* name;
    const char* term;
    std::string answer;
    std::string keys;
    std::size_t count;
    std::string codes;
    bool keypad;
  };
  const std::string cursor = "\x1b[1;1R";
  // In each case `count` is the number of codes read: two per special key and one per character.
  // In the rxvt case, for example, the plain 'a' after the first sequence gives 97. `keypad` tells
  // whether the application keypad is switched on.
  const std::vector<Case> cases = {
      // ESC O Q: F2 on xterm, the keypad's / on the Linux console and PuTTY.
      {"xterm by TERM", "xterm-256color", cursor, "\x1bOQ\x1bOA", 4, "0 60 0 72 ", true},
      {"linux by TERM", "linux", cursor, "\x1bOQ\x1b[25~", 4, "0 53 0 84 ", false},
      {"putty by TERM", "putty-256color", cursor, "\x1bOQ\x1bOA", 4, "0 53 0 141 ", false},
      {"rxvt by TERM", "rxvt-unicode-256color", cursor, "\x1b[7$a\x1bOd", 5, "0 71 97 0 115 ",
       false},
      {"tmux by TERM", "tmux-256color", cursor, "\x1bOP\x1b[1;5D", 4, "0 59 0 115 ", true},
      {"st by TERM", "st-256color", cursor, "\x1b[2J\x1bOx", 4, "0 71 0 72 ", true},
      // PuTTY over SSH says xterm; its attributes tell: Ctrl+Up, keypad /.
      {"PuTTY by its attributes", "xterm", "\x1b[>0;136;0c" + cursor, "\x1bOA\x1bOQ", 4,
       "0 141 0 53 ", false},
      {"zutty by its attributes", "xterm-256color", "\x1b[>64;0;0c" + cursor, "\x1bOw\x1bO3x", 4,
       "0 71 0 72 ", true},
      {"rxvt-unicode by its attributes", "xterm", "\x1b[>85;95;0c" + cursor, "\x1bOd", 2, "0 115 ",
       false},
      {"QTerminal by its attributes", "xterm-256color", "\x1b[>0;115;0c" + cursor, "\x1b\x08", 2,
       "0 14 ", true},
      {"Terminology by its name", "xterm-256color",
       "\x1bP>|terminology 1.13.0\x1b\\\x1b[>61;337;0c" + cursor, "\x89", 2, "0 165 ", true},
      {"xterm by its name, whatever TERM says", "linux",
       "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c" + cursor, "\x1bOQ", 2, "0 60 ", true},
      // Attributes that name no terminal leave it to TERM.
      {"unknown attributes", "linux", "\x1b[?62;22c" + cursor, "\x1b[25~", 2, "0 84 ", false},
  };
  // Each case runs in a child of its own with its own TERM. screen_ and reportSoFar_ are cleared
  // so that cases do not mix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen_.clear();
    reportSoFar_.clear();
    ChildIo io;
    io.term = c.term;
    const std::size_t count = c.count;
    Child child = StartOnTerminal(
        [count](Report& report) {
          ConsolePort& console = StartConsole(report);
          report.Line("ready");
          ReportCodes(console, report, count);
          console.Restore();
        },
        c.answer, io);
    TypeWhenReady(child, c.keys);
    const ChildEnd end = FinishOnTerminal(child);
    EXPECT_TRUE(EndedWithZero(end));
    EXPECT_EQ(end.report, c.codes + "\n");
    EXPECT_EQ(end.output.find(kKeypadOn) != std::string::npos, c.keypad) << end.output;
    // With the keypad left off, nothing at all is written after the query.
    EXPECT_EQ(afterQuery_, c.keypad ? kKeypadOn + kKeypadOff : "");
    EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
  }
}

// Answers never reach the keys: those that come with the cursor report are
// taken apart from the keys typed around them, and those that come late,
// or unasked, are dropped among the keys.
TEST_F(PosixTerminalConsoleTest, AnswersAmongKeysAreNoKeys) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        ReportCodes(console, report, 6);
        console.Restore();
      },
      "q\x1bP>|XTerm(379)\x1b\\w\x1b[>41;379;0ce\x1b[3;4R");
  // During the start-up answer, 'q', 'w' and 'e' are typed between its parts. After the start,
  // 'a', 'b' and 'c' come mixed with a late version answer, a late attribute answer and one that
  // was never asked for. Only the six letters may come out, in order.
  TypeWhenReady(child, "a\x1bP>|XTerm(379)\x1b\\b\x1b[>41;379;0c\x1b[?62;22cc");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "113 119 101 97 98 99 \n");
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

// A terminal that says it cannot place a cursor gets plain lines: no
// sequence of any kind, no query; its keys are still read raw.
TEST_F(PosixTerminalConsoleTest, ADumbTerminalGetsPlainLinesAndNoQuery) {
  for (const char* term : {"dumb", "emacs"}) {
    SCOPED_TRACE(term);
    screen_.clear();
    reportSoFar_.clear();
    ChildIo io;
    io.term = term;
    Child child = StartOnTerminal(
        [](Report& report) {
          setenv("LC_ALL", "C.UTF-8", 1);
          const auto before = std::chrono::steady_clock::now();
          ConsoleStart start;
          ConsolePort& console = StartConsole(report, &start);
          // Under 200 ms counts as at once: no query is sent, so nothing is waited for.
          const bool quick = std::chrono::steady_clock::now() - before < 200ms;
          report.Line(Describe(start) + (quick ? " at once" : " after a wait"));
          report.Line(RawModeText(0));
          // ESC and code 1 are drawn as glyphs, U+2190 and U+263A in this UTF-8 locale, so the
          // clear-screen sequence is shown rather than acted on. CR and LF pass as line ends.
          const std::uint8_t text[] = {'A', 0x1B, '[', '2', 'J', 1, '\r', '\n'};
          console.WriteStream(text);
          console.Flush();
          report.Line("ready");
          report.Line(Lines(TakeEvents(console, 2)));
          console.Restore();
        },
        "", io);
    // 'k', then the Up key's ESC [ A.
    TypeWhenReady(child, "k\x1b[A");
    const ChildEnd end = FinishOnTerminal(child);
    EXPECT_TRUE(EndedWithZero(end));
    EXPECT_EQ(reportSoFar_ + end.report,
              "stream size=? cursor=? at once\nisig vquit=0 vsusp=0 vmin=0 vtime=0\nready\n"
              "key vk=4B ch=107\nkey vk=26 ch=0\n\n");
    EXPECT_EQ(end.output, "A\u2190[2J\u263A\r\n");
    EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
  }
}

// A terminal that speaks the protocol: it answers the query before the
// cursor report, and once the flags are pushed it sends every key as a
// report, releases and modifier keys included.
TEST_F(PosixTerminalConsoleTest, AnAnsweringTerminalGetsTheProtocolAndItsReportsGiveConsoleCodes) {
  // The reply "ESC [ ? 0 u" to the protocol query, coming before the cursor report, marks the
  // terminal as one that speaks the protocol.
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        ReportCodes(console, report, 5);
        console.Restore();
      },
      "\x1b[?0u\x1b[1;1R");
  // a; Shift+a with its text; F1 pressed and released; Alt held with
  // keypad 6 and 5, then released: 65.
  TypeWhenReady(child,
                "\x1b[97u\x1b[97;1:3u\x1b[57441;2u\x1b[97;2;65u\x1b[57441;1:3u"
                "\x1b[1;1:1P\x1b[1;1:3P"
                "\x1b[57443;3u\x1b[57405;131u\x1b[57405;131:3u\x1b[57404;131u"
                "\x1b[57404;131:3u\x1b[57443;129:3u");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  // Releases and reports of modifier keys alone give no code. The five codes are 'a', 'A' from
  // Shift+a's text 65, F1's 0 and 59, and 65 from Alt with keypad 6 and 5.
  EXPECT_EQ(end.report, "97 65 0 59 65 \n");
  // The protocol is pushed after the keypad mode is set and popped after it is reset.
  EXPECT_EQ(afterQuery_, kKeypadOn + kProtocolPush + kKeypadOff + kProtocolPop);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, ASilentTerminalGetsNoProtocol) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        ReportCodes(console, report, 2);
        console.Restore();
      },
      "\x1b[1;1R");
  // Two codes cover 'a' and only the first code, 0, of the key sent as ESC O P.
  TypeWhenReady(child, "a\x1bOP");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "97 0 \n");
  // The query still goes out; with no answer to it, no push follows.
  EXPECT_NE(end.output.find(kProtocolQuery), std::string::npos);
  EXPECT_EQ(afterQuery_, kKeypadOn + kKeypadOff);
}

TEST_F(PosixTerminalConsoleTest, TheProtocolIsPoppedWhenASignalEndsTheProgram) {
  // Both signals must end the program with the protocol popped after the keypad reset.
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    screen_.clear();
    Child child = StartOnTerminal(
        [&](Report& report) {
          StartConsole(report);
          kill(getpid(), signalNumber);
          report.Line("not interrupted");
        },
        "\x1b[?0u\x1b[1;1R");
    const ChildEnd end = FinishOnTerminal(child);
    EXPECT_TRUE(EndedBySignal(end, signalNumber)) << "status " << end.status;
    EXPECT_EQ(afterQuery_, kKeypadOn + kProtocolPush + kKeypadOff + kProtocolPop);
    EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
  }
}

TEST_F(PosixTerminalConsoleTest, ControlCReportedAsAKeyStillInterrupts) {
  Child child = StartOnTerminal(
      [](Report& report) {
        ConsolePort& console = StartConsole(report);
        report.Line("ready");
        TakeEvents(console, 1, 5000);
        report.Line("not interrupted");
      },
      "\x1b[?0u\x1b[1;1R");
  // The protocol reports 'c' (code 99) with modifier 5, which includes Control, instead of sending
  // the byte 0x03 on which the terminal itself would raise SIGINT. The child must still end by
  // SIGINT.
  TypeWhenReady(child, "\x1b[99;5u");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedBySignal(end, SIGINT)) << "status " << end.status;
  EXPECT_EQ(end.report, "");
  EXPECT_EQ(afterQuery_, kKeypadOn + kProtocolPush + kKeypadOff + kProtocolPop);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

TEST_F(PosixTerminalConsoleTest, AStopPopsTheProtocolAndFgPushesItAgain) {
  Child child = StartOnTerminal(
      [](Report& report) {
        signal(SIGTTOU, SIG_IGN);
        const pid_t job = StartConsoleAsForegroundJob(report);
        int status = 0;
        kill(job, SIGTSTP);
        waitpid(job, &status, WUNTRACED);
        report.Line(WIFSTOPPED(status) ? "stopped" : "not stopped");
        tcsetpgrp(0, getpgrp());
        // The shell holds the terminal for 100 ms before handing it back.
        usleep(100000);
        tcsetpgrp(0, job);  // fg
        kill(job, SIGCONT);
        usleep(200000);
        report.Line("ready");
        waitpid(job, &status, 0);
        report.Line(WIFEXITED(status) ? "job ended " + std::to_string(WEXITSTATUS(status))
                                      : "job killed");
      },
      "\x1b[?0u\x1b[1;1R");
  TypeWhenReady(child, "\x1b[107u");
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(reportSoFar_ + end.report, "stopped\nready\nkey vk=4B ch=107\n\njob ended 0\n");
  // Each stop pops the protocol after the keypad reset, and each fg pushes it after the keypad
  // set, so the sequence appears twice.
  EXPECT_EQ(afterQuery_, kKeypadOn + kProtocolPush + kKeypadOff + kProtocolPop + kKeypadOn +
                             kProtocolPush + kKeypadOff + kProtocolPop);
  EXPECT_EQ(ModeText(terminal_.slave.get()), modeBefore_);
}

// A program that leads its session on its terminal was started in a
// window of its own; one started by a shell (here: a child of the session
// leader) was not.
TEST_F(PosixTerminalConsoleTest, OwnsTheConsoleOnlyAsTheLeaderOfItsTerminalsSession) {
  Child child = StartOnTerminal(
      [](Report& report) {
        // The forked process is not the session leader; only the child that called setsid leads
        // the session.
        const pid_t job = fork();
        if (job == 0) {
          ConsolePort& console = StartConsole(report);
          report.Line(console.OwnsConsole() ? "started by a shell: own"
                                            : "started by a shell: shared");
          console.Restore();
          _exit(0);
        }
        int status = 0;
        waitpid(job, &status, 0);
        ConsolePort& console = StartConsole(report);
        report.Line(console.OwnsConsole() ? "session leader: own" : "session leader: shared");
        console.Restore();
      },
      "\x1b[1;1R");
  // The second start's query goes unanswered: it waits briefly.
  const ChildEnd end = FinishOnTerminal(child);
  EXPECT_TRUE(EndedWithZero(end));
  EXPECT_EQ(end.report, "started by a shell: shared\nsession leader: own\n");
}

TEST(PosixConsoleTest, CodeOffsetsLieWithinTheExecutable) {
  // The marker lies in the test executable's own data, so its offset must fall between 0 and the
  // size of the executable file.
  static const char kMarker[] = "marker";
  PipePair out = MakePipe();
  PipePair in = MakePipe();
  Child child = StartChild({.input = in.read.get(), .output = out.write.get()}, [](Report& report) {
    ConsolePort* console = frame::system::OpenConsole();
    // Without a console the child reports 0, and EXPECT_GT then fails.
    report.Line(std::to_string(console != nullptr ? console->CodeOffset(kMarker) : 0));
  });
  const ChildEnd end = Finish(child);
  ASSERT_TRUE(EndedWithZero(end));
  struct stat image {};
  // The test process's /proc/self/exe names the same executable the forked child ran.
  ASSERT_EQ(stat("/proc/self/exe", &image), 0);
  const unsigned long offset = std::stoul(end.report);
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, static_cast<unsigned long>(image.st_size));
}

}  // namespace

// The console of a POSIX system: the frame's screen drawn on a terminal,
// and keys read from it. This file holds POSIX code only.
//
// Output goes to a terminal as cursor placements and glyphs, or to a byte
// stream (a pipe, a file) exactly as the frame hands it over. Input comes
// from a terminal in raw mode, decoded into key presses, or from a byte
// stream, one byte per event. Output and input are chosen independently.
// Waits for input block in poll(2). The terminal's modes are kept in
// terminal_mode, the signals that touch them in signals, and what the
// terminal answers at start-up in terminal_start.
//
// The terminal is known by what it answers at start-up (its name and
// version, its secondary device attributes), and by TERM where nothing that
// names it answers: that decides what some key sequences mean and whether
// the keypad is put in application mode. A terminal that answers the
// keyboard-enhancement query has the protocol switched on (and off again on
// every way out, and over a stop), so that it reports presses, repeats and
// releases of every key. A terminal whose TERM says it cannot place a
// cursor (dumb) is written to as plain lines and asked nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/posix/descriptor_io.h"
#include "frame/posix/signals.h"
#include "frame/posix/terminal_mode.h"
#include "frame/posix/terminal_start.h"
#include "frame/system_ports.h"
#include "frame/terminal/stream_console.h"
#include "frame/terminal/terminal_decoder.h"
#include "frame/terminal/terminal_glyphs.h"
#include "frame/terminal/terminal_identity.h"

// The start of the executable's image, defined by the linker.
extern "C" const char __executable_start[];

namespace frame {
namespace {

using posix::kStderr;
using posix::kStdin;
using posix::kStdout;
using posix::NowMs;

// Quiet time that ends an escape sequence: long enough that a slow remote
// link does not split one, short enough that a lone Escape feels at once.
constexpr std::int64_t kSequenceGapMs = 100;

void AppendNumber(StreamOutput& out, int value) {
  std::array<char, 16> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.Append(std::string_view(digits.data(), static_cast<std::size_t>(result.ptr - digits.data())));
}

// ---- the console ------------------------------------------------------

class PosixConsole final : public ConsolePort {
 public:
  PosixConsole(bool outputIsTerminal, bool inputIsTerminal)
      : outputTerminal_(outputIsTerminal), inputTerminal_(inputIsTerminal) {}
  ~PosixConsole() override { Restore(); }
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  ConsoleStart Start() override {
    ConsoleStart start;
    if (started_) {
      start.kind = screen_ ? ConsoleKind::kScreen : ConsoleKind::kStream;
      return start;
    }
    started_ = true;
    posix::InstallSignalHandlers();
    utf8_ = posix::LocaleIsUtf8();
    const char* termValue = std::getenv("TERM");
    const std::string_view term = termValue != nullptr ? termValue : "";
    // A terminal that cannot place a cursor is written to as plain lines:
    // no sequence of any kind, no query, and so no wait for an answer.
    screen_ = outputTerminal_ && !TermCannotPlaceCursor(term);
    start.kind = screen_ ? ConsoleKind::kScreen : ConsoleKind::kStream;
    setup_ = ChooseTerminalSetup(term, {});

    // Raw mode on the terminal the keys are typed at, so that they do not
    // echo and arrive one by one.
    if (inputTerminal_) {
      ttyFd_ = kStdin;
    } else if (outputTerminal_) {
      ttyFd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      ttyOpened_ = ttyFd_ >= 0;
    }
    const bool raw = ttyFd_ >= 0 && EnterRawMode();
    // A program that leads its own session on this terminal was started in
    // a terminal window of its own, which closes when it ends.
    ownTerminal_ = ttyFd_ >= 0 && getsid(0) == getpid() && tcgetsid(ttyFd_) == getpid();
    if (outputTerminal_) glyphs_ = GlyphTable(utf8_);
    if (!screen_) return start;

    start.rowsFromOutputStart = true;
    struct winsize window {};
    if (ioctl(kStdout, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
      sizeKnown_ = true;
      size_ = {window.ws_col, window.ws_row};
      start.sizeKnown = true;
      start.size = size_;
    }
    // The queries, answered in this order: the enhancement protocol (where
    // the keys come from this terminal), the terminal's name and version,
    // its secondary device attributes, and its cursor, whose report closes
    // the answers. A terminal that knows none of the first three answers
    // only the last, so it costs no wait.
    const bool askProtocol = raw && inputTerminal_;
    if (askProtocol) out_.Append(posix::kProtocolQuery);
    if (raw) {
      out_.Append(kVersionQuery);
      out_.Append(kAttributesQuery);
      out_.Append(posix::kCursorQuery);
    }
    Flush();
    if (raw) {
      const posix::StartAnswers answers = AwaitAnswers();
      if (answers.cursorKnown) {
        start.cursorKnown = true;
        cursorKnown_ = true;
        cursor_ = answers.cursor;
        start.cursor = answers.cursor;
      }
      // The terminal's own answers name it where they can; TERM decides
      // only where they do not.
      setup_ = ChooseTerminalSetup(term, answers.identity);
    }
    // Where the application keypad would hide keys (its Num-Lock-off keys
    // sending the digits' forms), the keypad stays numeric.
    if (setup_.applicationKeypad) {
      posix::NoteKeypadOn();
      out_.Append(posix::kKeypadOn);
    }
    if (askProtocol && protocolAnswered_) {
      // Noted first, so that an interruption from here on pops it.
      posix::NoteProtocolOn();
      out_.Append(posix::kProtocolPush);
    }
    Flush();
    return start;
  }

  void DrawRun(CellPosition first, std::span<const std::uint8_t> glyphs) override {
    if (!screen_ || glyphs.empty()) return;
    MoveTo(first);
    for (std::uint8_t code : glyphs) out_.Append(glyphs_[code]);
    const int next = first.column + static_cast<int>(glyphs.size());
    // Past the last column the terminal waits to wrap; where it stands then
    // differs from one terminal to another.
    cursorKnown_ = sizeKnown_ && next <= size_.columns;
    cursor_ = {next, first.row};
  }

  void ScrollUp() override {
    if (!screen_) return;
    // A line feed on the last row scrolls the whole screen.
    out_.Append("\x1b[");
    AppendNumber(out_, sizeKnown_ ? size_.rows : 999);
    out_.Append(";1H\n");
    cursorKnown_ = false;
  }

  void PlaceCursor(CellPosition at) override {
    if (screen_) MoveTo(at);
  }

  void WriteStream(std::span<const std::uint8_t> bytes) override {
    // A terminal is only ever sent glyphs, line ends and the sequences
    // made here.
    if (screen_) return;
    if (!outputTerminal_) {
      out_.Append(bytes);
      return;
    }
    for (const std::uint8_t code : bytes) {
      if (code == '\r' || code == '\n') {
        out_.Append(std::span<const std::uint8_t>(&code, 1));
      } else {
        out_.Append(glyphs_[code]);
      }
    }
  }

  void Flush() override {
    posix::DescriptorSink sink(kStdout);
    out_.Flush(sink);
  }

  bool TakeEvent(ConsoleEvent& event) override {
    return inputTerminal_ ? TakeTerminalEvent(event) : streamIn_.Take(stdinSource_, event);
  }

  void WaitForInput() override {
    if (!inputTerminal_) {
      streamIn_.Wait(stdinSource_);
      return;
    }
    if (inputEnded_) return;
    // An incomplete sequence waits for its rest only until the gap has
    // passed; then it is taken as what it is.
    int timeoutMs = -1;
    if (!pending_.empty()) {
      timeoutMs = static_cast<int>(
          std::clamp<std::int64_t>(kSequenceGapMs - (NowMs() - lastByteMs_), 0, kSequenceGapMs));
    }
    struct pollfd ready {
      kStdin, POLLIN, 0
    };
    poll(&ready, 1, timeoutMs);  // a signal ends the wait early; the caller looks again
  }

  bool TakeNewSize(ScreenSize& size) override {
    if (!screen_ || !posix::TakeResized()) return false;
    struct winsize window {};
    if (ioctl(kStdout, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) {
      return false;
    }
    const ScreenSize now{window.ws_col, window.ws_row};
    // The terminal may have moved its cursor while it reflowed the screen.
    cursorKnown_ = false;
    if (sizeKnown_ && now == size_) return false;
    sizeKnown_ = true;
    size_ = now;
    size = now;
    return true;
  }

  void HoldInterruptions(bool hold) override {
    if (hold) {
      posix::HoldInterruptions();
      return;
    }
    if (const int signal = posix::ReleaseInterruptions(); signal != 0) {
      Flush();
      posix::EndBySignal(signal);
    }
  }

  void Restore() override {
    if (!started_ || restored_) return;
    restored_ = true;
    Flush();
    posix::PutTerminalBackNow();
    if (ttyOpened_) close(ttyFd_);
    ttyFd_ = -1;
    ttyOpened_ = false;
    posix::RemoveSignalHandlers();
  }

  bool OwnsConsole() const override { return ownTerminal_; }

  std::uint32_t CodeOffset(const void* address) const override {
    const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                        reinterpret_cast<std::uintptr_t>(__executable_start);
    return static_cast<std::uint32_t>(offset);
  }

 private:
  bool EnterRawMode() {
    if (posix::EnterRawMode(ttyFd_)) return true;
    if (ttyOpened_) {
      close(ttyFd_);
      ttyFd_ = -1;
      ttyOpened_ = false;
    }
    return false;
  }

  // Reads the terminal's answers to the start-up queries. Keys typed before
  // or after them are kept when the keys come from this terminal.
  posix::StartAnswers AwaitAnswers() {
    std::vector<std::uint8_t> got;
    const posix::StartAnswers answers = posix::AwaitStartAnswers(ttyFd_, got);
    protocolAnswered_ = answers.protocolAnswered;
    if (inputTerminal_) {
      pending_ = std::move(got);
      lastByteMs_ = NowMs();
      reportOutstanding_ = !answers.cursorKnown;
    }
    return answers;
  }

  void MoveTo(CellPosition at) {
    if (cursorKnown_ && cursor_ == at) return;
    out_.Append("\x1b[");
    AppendNumber(out_, at.row);
    out_.Append(";");
    AppendNumber(out_, at.column);
    out_.Append("H");
    cursorKnown_ = true;
    cursor_ = at;
  }

  // Ctrl+C pressed (or repeated), without Alt, while the enhancement
  // protocol is on; without it, the terminal itself turns Ctrl+C into
  // SIGINT.
  static bool IsInterruptKey(const ConsoleEvent& event) {
    return posix::ProtocolOn() && event.kind == ConsoleEventKind::kKey && event.pressed &&
           event.virtualKey == 'C' && (event.modifiers & keystate::kAnyCtrl) != 0 &&
           (event.modifiers & keystate::kAnyAlt) == 0;
  }

  void DropPending(std::size_t count) {
    count = std::clamp<std::size_t>(count, 1, pending_.size());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  }

  // Decodes what has been read; false when it is empty or an incomplete
  // sequence that may still complete.
  bool DecodePending(ConsoleEvent& event) {
    while (!pending_.empty()) {
      if (reportOutstanding_) {
        // A late answer to the cursor query is not a key.
        const auto report = FindCursorReport(pending_);
        if (report && report->offset == 0) {
          DropPending(report->length);
          reportOutstanding_ = false;
          continue;
        }
      }
      const bool moreMayFollow = !inputEnded_ && NowMs() - lastByteMs_ < kSequenceGapMs;
      const DecodeResult result = DecodeTerminalInput(pending_, moreMayFollow, utf8_, setup_.keys);
      if (result.status == DecodeStatus::kEvent) {
        DropPending(result.consumed);
        if (IsInterruptKey(result.event)) {
          // The terminal reports Ctrl+C as a key once the enhancement
          // protocol is on: it interrupts the program all the same, as
          // the terminal's own Ctrl+C does.
          kill(0, SIGINT);
          continue;
        }
        event = result.event;
        return true;
      }
      if (result.status == DecodeStatus::kNeedMore && moreMayFollow) return false;
      // Discarded bytes, or the first byte of a sequence that can no longer
      // complete.
      DropPending(result.status == DecodeStatus::kDiscard ? result.consumed : 1);
    }
    return false;
  }

  // Reads from the terminal only the bytes the next key needs: one, and
  // more only while a sequence is incomplete, so that keys typed after the
  // last one the program takes are left for the shell.
  bool TakeTerminalEvent(ConsoleEvent& event) {
    for (;;) {
      if (DecodePending(event)) return true;
      if (inputEnded_) {
        event = EndOfInput();
        return true;
      }
      const std::size_t before = pending_.size();
      inputEnded_ = !posix::ReadWaiting(kStdin, 0, pending_);
      if (pending_.size() != before) {
        lastByteMs_ = NowMs();
      } else if (!inputEnded_) {
        return false;
      }
    }
  }

  const bool outputTerminal_;
  const bool inputTerminal_;
  bool screen_ = false;  // output goes to a terminal that places its cursor
  bool started_ = false;
  bool restored_ = false;

  // Output.
  StreamOutput out_;  // everything since the last Flush
  std::array<std::string, 256> glyphs_;
  bool sizeKnown_ = false;
  ScreenSize size_;
  bool cursorKnown_ = false;  // the terminal's cursor stands on cursor_
  CellPosition cursor_;

  // Input.
  int ttyFd_ = -1;          // the terminal in raw mode, if any
  bool ttyOpened_ = false;  // ttyFd_ was opened here and is closed on Restore
  bool utf8_ = false;
  std::vector<std::uint8_t> pending_;  // terminal: read, not yet decoded
  posix::StandardInputSource stdinSource_;
  StreamInput streamIn_;  // standard input that is not a terminal
  std::int64_t lastByteMs_ = 0;
  bool inputEnded_ = false;
  bool reportOutstanding_ = false;  // the cursor report may still come among the keys
  bool protocolAnswered_ = false;   // the terminal answered the enhancement query
  TerminalSetup setup_;             // how the terminal's keys are read
  bool ownTerminal_ = false;        // the program leads its session on its terminal
};

PosixConsole* gConsole = nullptr;

void RestoreAtExit() {
  if (gConsole != nullptr) gConsole->Restore();
}

}  // namespace

ConsolePort* system::OpenConsole() {
  const int flags = fcntl(kStdout, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    std::string message(kNoConsoleMessage);
    message += '\n';
    if (write(kStderr, message.data(), message.size()) < 0) {
      // Nowhere else to say it.
    }
    return nullptr;
  }
  static PosixConsole console(isatty(kStdout) == 1, isatty(kStdin) == 1);
  if (gConsole == nullptr) {
    gConsole = &console;
    // Registered after the console was made, so it runs before its destructor.
    std::atexit(RestoreAtExit);
  }
  return &console;
}

}  // namespace frame

// The terminal's modes. This file holds POSIX code only.
#include "frame/posix/terminal_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "frame/posix/descriptor_io.h"

namespace frame::posix {
namespace {

// What the signal handlers use: written before a handler may look at it,
// and read there with async-signal-safe calls only.

// Where gRawFd stands: its own mode, being switched to raw mode, or in raw
// mode; gSavedTermios is the mode to put back.
enum RawState : sig_atomic_t { kOwnMode, kSwitching, kRaw };
volatile sig_atomic_t gRawState = kOwnMode;
int gRawFd = -1;
struct termios gSavedTermios {};
volatile sig_atomic_t gKeypadSet = 0;    // standard output is in application keypad mode
volatile sig_atomic_t gProtocolSet = 0;  // the keyboard-enhancement flags are pushed
struct termios gRawTermios {};           // the raw mode, to be set again after a stop
// What a stop put back, to be set again when the program goes on.
volatile sig_atomic_t gRawToResume = 0;
volatile sig_atomic_t gKeypadToResume = 0;
volatile sig_atomic_t gProtocolToResume = 0;

void Send(const char* sequence, std::size_t length) {
  if (write(kStdout, sequence, length) < 0) {
    // Nothing more can be done for a terminal that refuses it.
  }
}

bool InForeground() { return gRawFd >= 0 && tcgetpgrp(gRawFd) == getpgrp(); }

}  // namespace

bool EnterRawMode(int fd) {
  struct termios old {};
  if (tcgetattr(fd, &old) != 0) return false;
  struct termios raw = old;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  // ISIG stays: Ctrl+C interrupts the program. Ctrl+\ and Ctrl+Z are keys.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_cc[VQUIT] = static_cast<cc_t>(_POSIX_VDISABLE);
  raw.c_cc[VSUSP] = static_cast<cc_t>(_POSIX_VDISABLE);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // The mode to put back is recorded first, so that an interruption
  // during the switch puts it back too; it counts once the switch worked.
  gRawFd = fd;
  gSavedTermios = old;
  gRawTermios = raw;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gRawState = kSwitching;
  // TCSANOW: keys typed before the start stay waiting.
  const bool switched = tcsetattr(fd, TCSANOW, &raw) == 0;
  gRawState = switched ? kRaw : kOwnMode;
  return switched;
}

void NoteKeypadOn() {
  gKeypadSet = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void NoteProtocolOn() {
  gProtocolSet = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool ProtocolOn() { return gProtocolSet != 0; }

void PutTerminalBack() {
  // A switch under way has taken effect only in the foreground: in the
  // background it waits for the job to be brought to the foreground.
  if (gRawState == kRaw || (gRawState == kSwitching && tcgetpgrp(gRawFd) == getpgrp())) {
    tcsetattr(gRawFd, TCSANOW, &gSavedTermios);
  }
  gRawState = kOwnMode;
  if (gKeypadSet != 0) {
    Send(kKeypadOff, sizeof kKeypadOff - 1);
    gKeypadSet = 0;
  }
  if (gProtocolSet != 0) {
    Send(kProtocolPop, sizeof kProtocolPop - 1);
    gProtocolSet = 0;
  }
}

void SuspendTerminal() {
  const bool wasRaw = gRawState == kRaw;
  const bool hadKeypad = gKeypadSet != 0;
  const bool hadProtocol = gProtocolSet != 0;
  PutTerminalBack();
  gRawToResume = wasRaw ? 1 : 0;
  gKeypadToResume = hadKeypad ? 1 : 0;
  gProtocolToResume = hadProtocol ? 1 : 0;
}

void NoteContinued() {
  if (gRawState == kRaw && gRawToResume == 0) gRawToResume = 1;
  if (gKeypadSet != 0 && gKeypadToResume == 0) gKeypadToResume = 1;
  if (gProtocolSet != 0 && gProtocolToResume == 0) gProtocolToResume = 1;
}

void ResumeTerminal() {
  if (gRawToResume != 0 && InForeground() && tcsetattr(gRawFd, TCSANOW, &gRawTermios) == 0) {
    gRawToResume = 0;
    gRawState = kRaw;
  }
  if (gKeypadToResume != 0 && gRawToResume == 0) {
    gKeypadToResume = 0;
    gKeypadSet = 1;
    // A terminal that refuses it keeps its numeric keypad.
    Send(kKeypadOn, sizeof kKeypadOn - 1);
  }
  if (gProtocolToResume != 0 && gRawToResume == 0) {
    gProtocolToResume = 0;
    gProtocolSet = 1;
    // A terminal that refuses it sends its keys the usual way.
    Send(kProtocolPush, sizeof kProtocolPush - 1);
  }
}

void ForgetResume() {
  gRawToResume = 0;
  gKeypadToResume = 0;
  gProtocolToResume = 0;
}

}  // namespace frame::posix

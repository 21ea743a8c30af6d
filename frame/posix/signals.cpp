// The signals the POSIX console handles. This file holds POSIX code only.
#include "frame/posix/signals.h"

#include <signal.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "frame/posix/terminal_mode.h"

namespace frame::posix {
namespace {

volatile sig_atomic_t gResized = 0;  // the window's size changed since it was last read
volatile sig_atomic_t gHoldDepth = 0;
volatile sig_atomic_t gHeldSignal = 0;

// The interruptions: every signal whose default action ends the program
// and that a handler can catch, but those that report a fault of the
// program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT), SIGPIPE (ignored), and SIGIO, which tells of a request for the
// file's lease (linux/file_hold.cpp).
constexpr int kNamedInterruptions[] = {
    SIGINT,    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr std::size_t kMostInterruptions = 128;
std::array<int, kMostInterruptions> gInterruptions{};
std::size_t gInterruptionCount = 0;
std::array<struct sigaction, kMostInterruptions> gOldActions{};
std::array<bool, kMostInterruptions> gHandled{};

// The named interruptions, then the real-time signals the C library leaves
// to programs.
void ListInterruptions() {
  if (gInterruptionCount != 0) return;
  for (const int signal : kNamedInterruptions) gInterruptions[gInterruptionCount++] = signal;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX && gInterruptionCount < kMostInterruptions;
       ++signal) {
    gInterruptions[gInterruptionCount++] = signal;
  }
#endif
}
struct sigaction gOldStop {
}, gOldContinue{}, gOldResize{};
bool gStopHandled = false;
bool gContinueHandled = false;
bool gResizeHandled = false;

sigset_t InterruptionSet() {
  ListInterruptions();
  sigset_t set;
  sigemptyset(&set);
  for (std::size_t i = 0; i < gInterruptionCount; ++i) sigaddset(&set, gInterruptions[i]);
  return set;
}

void OnInterruption(int signal) {
  if (gHoldDepth > 0) {
    // The first interruption is the one acted on.
    if (gHeldSignal == 0) gHeldSignal = signal;
    return;
  }
  const int savedErrno = errno;
  EndBySignal(signal);
  errno = savedErrno;
}

// A stop from outside (SIGTSTP): the terminal is put back before the
// program stops, and set up again when it goes on.
void OnStop(int /*signal*/) {
  const int savedErrno = errno;
  SuspendTerminal();
  struct sigaction stop {};
  struct sigaction mine {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &mine);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigset_t previous;
  sigprocmask(SIG_UNBLOCK, &tstp, &previous);
  raise(SIGTSTP);  // the program stops here, and goes on after SIGCONT
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  ResumeTerminal();
  errno = savedErrno;
}

void OnContinue(int /*signal*/) {
  const int savedErrno = errno;
  NoteContinued();
  ResumeTerminal();
  errno = savedErrno;
}

void OnResize(int /*signal*/) { gResized = 1; }

}  // namespace

void EndBySignal(int signal) {
  PutTerminalBack();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // inside the handler it is delivered as the handler returns
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  action.sa_mask = InterruptionSet();  // one interruption at a time
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < gInterruptionCount; ++i) {
    struct sigaction old {};
    sigaction(gInterruptions[i], nullptr, &old);
    // A signal that the program was started with ignored stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    gHandled[i] = sigaction(gInterruptions[i], &action, &gOldActions[i]) == 0;
  }
  // Job control and the window's size.
  struct sigaction other {};
  other.sa_mask = InterruptionSet();
  sigaddset(&other.sa_mask, SIGTTOU);
  other.sa_flags = SA_RESTART;
  other.sa_handler = OnStop;
  struct sigaction old {};
  sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) gStopHandled = sigaction(SIGTSTP, &other, &gOldStop) == 0;
  other.sa_handler = OnContinue;
  gContinueHandled = sigaction(SIGCONT, &other, &gOldContinue) == 0;
  other.sa_handler = OnResize;
  gResizeHandled = sigaction(SIGWINCH, &other, &gOldResize) == 0;
  // A reader that goes away must not end the program: the write fails and
  // that output is lost.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void RemoveSignalHandlers() {
  for (std::size_t i = 0; i < gInterruptionCount; ++i) {
    if (gHandled[i]) sigaction(gInterruptions[i], &gOldActions[i], nullptr);
    gHandled[i] = false;
  }
  if (gStopHandled) sigaction(SIGTSTP, &gOldStop, nullptr);
  if (gContinueHandled) sigaction(SIGCONT, &gOldContinue, nullptr);
  if (gResizeHandled) sigaction(SIGWINCH, &gOldResize, nullptr);
  gStopHandled = gContinueHandled = gResizeHandled = false;
  ForgetResume();
}

void PutTerminalBackNow() {
  sigset_t blocked = InterruptionSet();
  sigaddset(&blocked, SIGTTOU);
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  PutTerminalBack();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void HoldInterruptions() { gHoldDepth = gHoldDepth + 1; }

int ReleaseInterruptions() {
  if (gHoldDepth > 0) gHoldDepth = gHoldDepth - 1;
  if (gHoldDepth != 0 || gHeldSignal == 0) return 0;
  const int signal = gHeldSignal;
  gHeldSignal = 0;
  return signal;
}

bool TakeResized() {
  if (gResized == 0) return false;
  gResized = 0;
  return true;
}

}  // namespace frame::posix

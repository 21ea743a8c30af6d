// The signals the POSIX console handles: interruptions (every signal that
// ends the program by default and can be caught, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGXCPU, SIGXFSZ, SIGALRM, the real-time signals and
// the rest, but those that report the program's own faults), which put the
// terminal back before they end the program and wait while the frame holds
// them; job control (SIGTSTP, SIGCONT), which puts the terminal back over
// a stop; and SIGWINCH, which has the screen's size read again. This file
// holds POSIX code only.
#ifndef CNC64_FRAME_POSIX_SIGNALS_H_
#define CNC64_FRAME_POSIX_SIGNALS_H_

namespace frame::posix {

/// Installs the handlers; a signal that the program was started with
/// ignored stays ignored. SIGPIPE is ignored, so that a reader going away
/// loses output but does not end the program.
void InstallSignalHandlers();
/// Puts back the handlers found.
void RemoveSignalHandlers();

/// Puts the terminal back with interruptions and SIGTTOU blocked.
void PutTerminalBackNow();

/// One more hold: an interruption arriving now waits for its release.
void HoldInterruptions();
/// Releases one hold. Gives the interruption that arrived while held, to be
/// acted on now that the last hold is released, or 0.
int ReleaseInterruptions();
/// Ends the program by `signal` as if no handler had been installed, with
/// the terminal put back. Async-signal-safe.
void EndBySignal(int signal);

/// True, once, after the window's size changed.
bool TakeResized();

}  // namespace frame::posix

#endif  // CNC64_FRAME_POSIX_SIGNALS_H_

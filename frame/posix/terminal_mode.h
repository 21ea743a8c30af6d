// The terminal's modes: raw input, the application keypad and the
// keyboard-enhancement protocol. What is switched on is recorded, so that
// every way out puts the terminal back as it was found and a stop followed
// by `fg` sets it up again. The functions said to be async-signal-safe are
// called from signal handlers. This file holds POSIX code only.
#ifndef CNC64_FRAME_POSIX_TERMINAL_MODE_H_
#define CNC64_FRAME_POSIX_TERMINAL_MODE_H_

namespace frame::posix {

inline constexpr char kKeypadOn[] = "\x1b=";
inline constexpr char kKeypadOff[] = "\x1b>";
// The keyboard-enhancement protocol: the push of the flags disambiguate
// (1), event types (2), every key as an escape code (8) and the text a key
// types (16), and their pop.
inline constexpr char kProtocolPush[] = "\x1b[>27u";
inline constexpr char kProtocolPop[] = "\x1b[<u";

/// Switches the terminal `fd` to raw mode: no echo, keys one by one,
/// Ctrl+C still an interruption. The mode found is recorded first, so that
/// an interruption during the switch puts it back too. True when it worked.
bool EnterRawMode(int fd);
/// Records that the application keypad is being switched on; call before
/// sending `kKeypadOn`.
void NoteKeypadOn();
/// Records that the enhancement flags are being pushed; call before sending
/// `kProtocolPush`.
void NoteProtocolOn();
/// Whether the enhancement flags are pushed.
bool ProtocolOn();

/// Puts the terminal back as it was found. Async-signal-safe. Called with
/// SIGTTOU blocked, so that it never stops a background job.
void PutTerminalBack();
/// A stop: puts the terminal back and remembers what to set up again.
/// Async-signal-safe.
void SuspendTerminal();
/// The program goes on after a stop it may not have seen (SIGSTOP,
/// SIGTTIN), during which the shell may have changed the terminal's mode:
/// what is on is to be set up again. Async-signal-safe.
void NoteContinued();
/// Sets up again what a stop put back, once the program is in the
/// foreground; in the background it waits for the next SIGCONT (which `fg`
/// sends). Async-signal-safe.
void ResumeTerminal();
/// Forgets what was to be set up again.
void ForgetResume();

}  // namespace frame::posix

#endif  // CNC64_FRAME_POSIX_TERMINAL_MODE_H_

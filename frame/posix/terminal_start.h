// What the POSIX console learns at start-up: the user's character set, and
// the terminal's answers to the queries sent then, read while the keys typed
// meanwhile are kept. This file holds POSIX code only.
#ifndef CNC64_FRAME_POSIX_TERMINAL_START_H_
#define CNC64_FRAME_POSIX_TERMINAL_START_H_

#include <cstdint>
#include <vector>

#include "frame/console_port.h"
#include "frame/terminal/terminal_identity.h"

namespace frame::posix {

inline constexpr char kCursorQuery[] = "\x1b[6n";
inline constexpr char kProtocolQuery[] = "\x1b[?u";
/// How long a terminal may take to report its cursor.
inline constexpr int kCursorReplyWaitMs = 500;

/// The answers a terminal gave to the start-up queries.
struct StartAnswers {
  bool cursorKnown = false;  ///< the cursor report came: it closes the answers
  CellPosition cursor;
  bool protocolAnswered = false;  ///< the terminal knows the enhancement protocol
  TerminalAnswers identity;       ///< its name and version, its device attributes
};

/// Reads the terminal `fd`'s answers to the queries sent (the enhancement
/// query, the version and attributes queries, the cursor query, in this
/// order), until the cursor report arrives or the wait runs out: a terminal
/// answers in order, so the cursor report comes last. Every other byte read
/// meanwhile (keys typed before or during the wait) is left in `keys`, in
/// order.
StartAnswers AwaitStartAnswers(int fd, std::vector<std::uint8_t>& keys);

/// Whether the user's locale encodes characters as UTF-8. The program's own
/// locale is left as it was.
bool LocaleIsUtf8();

}  // namespace frame::posix

#endif  // CNC64_FRAME_POSIX_TERMINAL_START_H_

// Which terminal the program runs on, from what it answers at start-up
// (its name and version, its secondary device attributes) and from TERM,
// and what follows from it for the keys: the decoder's family and forms,
// and the keypad's mode. Portable.
#ifndef CNC64_FRAME_TERMINAL_TERMINAL_IDENTITY_H_
#define CNC64_FRAME_TERMINAL_TERMINAL_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/terminal/terminal_decoder.h"

namespace frame {

/// The query for the terminal's name and version (XTVERSION).
inline constexpr std::string_view kVersionQuery = "\x1b[>0q";
/// The query for the secondary device attributes.
inline constexpr std::string_view kAttributesQuery = "\x1b[>c";

/// What a terminal said of itself.
struct TerminalAnswers {
  /// The text of the version answer (ESC P > | text ESC \), such as
  /// "XTerm(379)"; empty when none came.
  std::string version{};
  /// The secondary device attributes (ESC [ > kind ; firmware ; rom c).
  bool attributesKnown = false;
  std::uint32_t kind = 0;
  std::uint32_t firmware = 0;
};

/// The answer to the version query found in `bytes`.
struct VersionReport {
  std::size_t offset = 0;  ///< where the answer starts
  std::size_t length = 0;  ///< its length in bytes
  std::string text;
};
/// The first complete version answer in `bytes`, which may hold typed keys
/// and other answers before and after it.
std::optional<VersionReport> FindVersionReport(std::span<const std::uint8_t> bytes);

/// A device attributes answer found in `bytes`: the secondary ones
/// (ESC [ > ... c), or the primary ones (ESC [ ? ... c) that some terminals
/// give instead.
struct AttributesReport {
  std::size_t offset = 0;  ///< where the answer starts
  std::size_t length = 0;  ///< its length in bytes
  bool secondary = false;
  std::uint32_t kind = 0;      ///< the first parameter
  std::uint32_t firmware = 0;  ///< the second parameter
};
/// The first complete device attributes answer in `bytes`.
std::optional<AttributesReport> FindAttributesReport(std::span<const std::uint8_t> bytes);

/// How the keys of a terminal are read.
struct TerminalSetup {
  TerminalKeys keys;
  /// The keypad goes to application mode: where it tells every key apart.
  bool applicationKeypad = true;
  friend bool operator==(const TerminalSetup&, const TerminalSetup&) = default;
};

/// The setup for a terminal: from the answers where they name a terminal
/// this build knows, from `term` (the TERM variable) where nothing that
/// names one answered.
TerminalSetup ChooseTerminalSetup(std::string_view term, const TerminalAnswers& answers);

/// Whether `term` names a terminal that cannot place a cursor ("dumb", and
/// Emacs' "emacs"): it is written to as a stream of plain lines and asked
/// nothing.
bool TermCannotPlaceCursor(std::string_view term);

}  // namespace frame

#endif  // CNC64_FRAME_TERMINAL_TERMINAL_IDENTITY_H_

// Which terminal the program runs on, and how its keys are read.
#include "frame/terminal/terminal_identity.h"

#include <array>

namespace frame {
namespace {

constexpr std::uint8_t kEscape = 0x1B;
/// The longest version text taken; a longer one is no answer.
constexpr std::size_t kLongestVersion = 100;
/// The most digits a parameter of an answer may have.
constexpr std::size_t kMostDigits = 9;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

/// The terminals whose keys this build knows apart from their family's.
enum class Known : std::uint8_t {
  kNone,         ///< nothing that names a terminal answered
  kXtermLike,    ///< a terminal that sends its keys in xterm's forms
  kPutty,        ///< PuTTY and pterm, whatever TERM says (often "xterm")
  kRxvt,         ///< rxvt-unicode
  kScreen,       ///< GNU screen and tmux
  kKeypadForms,  ///< mlterm: the keypad's Num-Lock-off keys as ESC O p..y
  kZutty,        ///< zutty: as mlterm, and Ctrl+Alt+M as ESC CR
  kQterminal,    ///< QTerminal: Alt+Backspace as ESC ^H
  kTerminology,  ///< Terminology: Alt+Tab and Alt+Space as 8-bit bytes
};

struct VersionName {
  std::string_view prefix;
  Known terminal;
};

constexpr std::array<VersionName, 9> kVersionNames = {{
    {"XTerm(", Known::kXtermLike},
    {"kitty(", Known::kXtermLike},
    {"foot(", Known::kXtermLike},
    {"WezTerm ", Known::kXtermLike},
    {"VTE(", Known::kXtermLike},
    {"tmux ", Known::kScreen},
    {"mlterm", Known::kKeypadForms},
    {"terminology ", Known::kTerminology},
    {"zutty", Known::kZutty},
}};

Known ByVersion(std::string_view version) {
  for (const VersionName& name : kVersionNames) {
    if (StartsWith(version, name.prefix)) return name.terminal;
  }
  return Known::kNone;
}

/// By the secondary device attributes: the kind of terminal it claims to
/// be, and its firmware version, which several terminals fix to a number
/// of their own.
Known ByAttributes(std::uint32_t kind, std::uint32_t firmware) {
  switch (kind) {
    case 0:
      if (firmware == 136) return Known::kPutty;
      if (firmware == 115) return Known::kQterminal;
      return Known::kNone;
    case 1:  // kitty (4000 and up), Konsole (115)
      return firmware >= 4000 || firmware == 115 ? Known::kXtermLike : Known::kNone;
    case 24:
      return firmware == 279 ? Known::kKeypadForms : Known::kNone;  // mlterm
    case 41:                                                        // xterm
    case 65:                                                        // VTE
      return Known::kXtermLike;
    case 61:
      return firmware == 337 ? Known::kTerminology : Known::kNone;
    case 64:
      return firmware == 0 ? Known::kZutty : Known::kNone;
    case 82:  // 'R': rxvt
    case 85:  // 'U': rxvt-unicode
      return Known::kRxvt;
    case 83:  // 'S': GNU screen
    case 84:  // 'T': tmux
      return Known::kScreen;
    default:
      return Known::kNone;
  }
}

TerminalSetup SetupOfFamily(TerminalFamily family) {
  TerminalSetup setup;
  setup.keys.family = family;
  // rxvt's Shift with a Num-Lock-off keypad key sends the key's form of
  // the application keypad.
  setup.keys.keypadFormsWithoutNumLock = family == TerminalFamily::kRxvt;
  setup.applicationKeypad = ApplicationKeypadFits(family);
  return setup;
}

TerminalSetup SetupOf(Known terminal) {
  switch (terminal) {
    case Known::kPutty:
      return SetupOfFamily(TerminalFamily::kPutty);
    case Known::kRxvt:
      return SetupOfFamily(TerminalFamily::kRxvt);
    case Known::kScreen:
      return SetupOfFamily(TerminalFamily::kScreen);
    default:
      break;
  }
  TerminalSetup setup = SetupOfFamily(TerminalFamily::kXterm);
  setup.keys.keypadFormsWithoutNumLock =
      terminal == Known::kKeypadForms || terminal == Known::kZutty;
  setup.keys.controlAltMAsEscapeReturn = terminal == Known::kZutty;
  setup.keys.altBackspaceAsControlH = terminal == Known::kQterminal;
  setup.keys.eightBitAlt = terminal == Known::kTerminology;
  return setup;
}

/// Reads a number of one to `kMostDigits` digits at `at`.
std::optional<std::uint32_t> Number(std::span<const std::uint8_t> bytes, std::size_t& at) {
  std::uint32_t value = 0;
  std::size_t digits = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    if (++digits > kMostDigits) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(bytes[at] - '0');
    ++at;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<VersionReport> FindVersionReport(std::span<const std::uint8_t> bytes) {
  for (std::size_t start = 0; start + 4 <= bytes.size(); ++start) {
    if (bytes[start] != kEscape || bytes[start + 1] != 'P' || bytes[start + 2] != '>' ||
        bytes[start + 3] != '|') {
      continue;
    }
    std::string text;
    for (std::size_t at = start + 4; at < bytes.size() && text.size() <= kLongestVersion; ++at) {
      const std::uint8_t c = bytes[at];
      std::size_t end = 0;
      if (c == 0x07) {
        end = at + 1;
      } else if (c == kEscape && at + 1 < bytes.size() && bytes[at + 1] == '\\') {
        end = at + 2;
      } else if (c < 0x20 || c == 0x7F) {
        break;  // no text of a name: no answer
      } else {
        text.push_back(static_cast<char>(c));
        continue;
      }
      return VersionReport{start, end - start, text};
    }
  }
  return std::nullopt;
}

std::optional<AttributesReport> FindAttributesReport(std::span<const std::uint8_t> bytes) {
  for (std::size_t start = 0; start + 3 < bytes.size(); ++start) {
    if (bytes[start] != kEscape || bytes[start + 1] != '[') continue;
    const std::uint8_t marker = bytes[start + 2];
    if (marker != '>' && marker != '?') continue;
    std::size_t at = start + 3;
    std::array<std::uint32_t, 2> first{};
    std::size_t count = 0;
    bool complete = false;
    while (at < bytes.size()) {
      const std::optional<std::uint32_t> value = Number(bytes, at);
      if (!value) break;
      if (count < first.size()) first[count] = *value;
      ++count;
      if (at < bytes.size() && bytes[at] == ';') {
        ++at;
        continue;
      }
      complete = at < bytes.size() && bytes[at] == 'c';
      break;
    }
    if (!complete) continue;
    return AttributesReport{start, at + 1 - start, marker == '>', first[0], first[1]};
  }
  return std::nullopt;
}

TerminalSetup ChooseTerminalSetup(std::string_view term, const TerminalAnswers& answers) {
  Known known = ByVersion(answers.version);
  if (known == Known::kNone && answers.attributesKnown) {
    known = ByAttributes(answers.kind, answers.firmware);
  }
  if (known != Known::kNone) return SetupOf(known);
  TerminalSetup setup = SetupOfFamily(FamilyOfTerm(term));
  // st answers neither query: its TERM names it ("st", "st-256color").
  const bool st = term == "st" || StartsWith(term, "st-");
  if (st || StartsWith(term, "mlterm")) setup.keys.keypadFormsWithoutNumLock = true;
  return setup;
}

bool TermCannotPlaceCursor(std::string_view term) {
  return term == "dumb" || StartsWith(term, "dumb-") || term == "emacs";
}

}  // namespace frame

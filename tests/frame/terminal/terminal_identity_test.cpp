// Knowing the terminal by its answers and by TERM, and what that decides
// for its keys.
#include "frame/terminal/terminal_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;
using frame::TerminalAnswers;
using frame::TerminalFamily;
using frame::TerminalSetup;

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A version report is found anywhere among other answers, and its length counts the four opening
// bytes, the text and the terminator. In the second case that is 4 + 13 + 2 = 19 at offset 2,
// after "ab". The third case starts at 5, past the 5-byte answer before it. A BEL terminator
// counts one byte, so the fourth gives 4 + 12 + 1 = 17, and an empty text still gives 4 + 2 = 6.
TEST(FindVersionReport, FindsTheNameAmongKeysAndOtherAnswers) {
  struct Case {
    std::string_view bytes;
    std::size_t offset;
    std::size_t length;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"\033P>|XTerm(379)\033\\"sv, 0, 16, "XTerm(379)"sv},
      {"ab\033P>|kitty(0.26.5)\033\\cd"sv, 2, 19, "kitty(0.26.5)"sv},
      {"\033[?0u\033P>|terminology 1.13.0\033\\\033[>61;337;0c"sv, 5, 24, "terminology 1.13.0"sv},
      {"\033P>|foot(1.16.2)\x07"sv, 0, 17, "foot(1.16.2)"sv},
      {"\033P>|\033\\"sv, 0, 6, ""sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto report = frame::FindVersionReport(BytesOf(c.bytes));
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->offset, c.offset);
    EXPECT_EQ(report->length, c.length);
    EXPECT_EQ(report->text, c.text);
  }
  // A text of 150 bytes is refused as too long. The other refusals are empty input, a report with
  // no terminator, a CR inside the text, and a reply that starts with ESC P but has another form.
  const std::string tooLong = "\033P>|" + std::string(150, 'x') + "\033\\";
  for (std::string_view bytes : {""sv, "\033P>|XTerm(379)"sv, "\033P>|XTerm\r(379)\033\\"sv,
                                 "\033P1$r0m\033\\"sv, std::string_view(tooLong)}) {
    EXPECT_FALSE(frame::FindVersionReport(BytesOf(bytes)).has_value()) << bytes.size();
  }
}

// The length runs from ESC to the final 'c', so ESC [ > 41 ; 379 ; 0 c is 12 bytes. The first
// parameter becomes kind and the second becomes firmware. Firmware stays 0 when only one parameter
// is given, as in the 6-byte ESC [ > 85 c. A '?' in place of '>' marks the answer as not
// secondary.
TEST(FindAttributesReport, FindsSecondaryAndPrimaryAnswers) {
  struct Case {
    std::string_view bytes;
    std::size_t offset;
    std::size_t length;
    bool secondary;
    std::uint32_t kind;
    std::uint32_t firmware;
  };
  const std::vector<Case> cases = {
      {"\033[>41;379;0c"sv, 0, 12, true, 41, 379},
      {"x\033[>0;136;0cy"sv, 1, 11, true, 0, 136},
      {"\033[?1u\033[>1;4000;26c\033[22;1R"sv, 5, 13, true, 1, 4000},
      {"\033[>85c"sv, 0, 6, true, 85, 0},
      {"\033[?62;22c"sv, 0, 9, false, 62, 22},
  };
  for (const Case& c : cases) {
    const auto report = frame::FindAttributesReport(BytesOf(c.bytes));
    ASSERT_TRUE(report.has_value()) << c.offset << c.kind;
    EXPECT_EQ(report->offset, c.offset);
    EXPECT_EQ(report->length, c.length);
    EXPECT_EQ(report->secondary, c.secondary);
    EXPECT_EQ(report->kind, c.kind);
    EXPECT_EQ(report->firmware, c.firmware);
  }
  // Refused: empty input, no final 'c', another final byte, no parameters, neither '>' nor '?', an
  // empty parameter, and a ten-digit parameter.
  for (std::string_view bytes : {""sv, "\033[>41;379;0"sv, "\033[?0u"sv, "\033[>c"sv,
                                 "\033[41;379;0c"sv, "\033[>41;;0c"sv, "\033[>1234567890c"sv}) {
    EXPECT_FALSE(frame::FindAttributesReport(BytesOf(bytes)).has_value()) << bytes.size();
  }
}

// Answers holding only a version text, with the attributes left unknown.
TerminalAnswers Version(std::string_view text) { return {.version = std::string(text)}; }

// Answers whose attributes are marked as known, with no version text.
TerminalAnswers Attributes(std::uint32_t kind, std::uint32_t firmware) {
  return {.attributesKnown = true, .kind = kind, .firmware = firmware};
}

// What each terminal answers (as they answer on Debian 12) and the TERM it
// sets, or a user sets over SSH.
TEST(ChooseTerminalSetup, TheAnswersNameTheTerminalWhateverTermSays) {
  using F = TerminalFamily;
  // The setups that several cases expect; each names only the members that differ from their
  // defaults.
  const TerminalSetup xterm{.keys = {}, .applicationKeypad = true};
  const TerminalSetup keypadForms{.keys = {.keypadFormsWithoutNumLock = true},
                                  .applicationKeypad = true};
  const TerminalSetup putty{.keys = {.family = F::kPutty}, .applicationKeypad = false};
  const TerminalSetup rxvt{.keys = {.family = F::kRxvt, .keypadFormsWithoutNumLock = true},
                           .applicationKeypad = false};
  const TerminalSetup screen{.keys = {.family = F::kScreen}, .applicationKeypad = true};
  struct Case {
    std::string_view name;
    std::string_view term;
    TerminalAnswers answers;
    TerminalSetup setup;
  };
  TerminalAnswers xtermAnswers = Attributes(41, 379);
  xtermAnswers.version = "XTerm(379)";
  TerminalAnswers kittyAnswers = Attributes(1, 4000);
  kittyAnswers.version = "kitty(0.26.5)";
  TerminalAnswers terminologyAnswers = Attributes(61, 337);
  terminologyAnswers.version = "terminology 1.13.0";
  // The answers win over TERM: the last case pairs TERM "linux" with the first case's answers and
  // still expects the xterm setup. A version text alone, with no attributes, is enough to choose,
  // as the cases built with Version show.
  const std::vector<Case> cases = {
      {"xterm", "xterm", xtermAnswers, xterm},
      {"kitty", "xterm-kitty", kittyAnswers, xterm},
      {"pterm, PuTTY over SSH", "xterm", Attributes(0, 136), putty},
      {"PuTTY with its own TERM", "putty-256color", Attributes(0, 136), putty},
      {"rxvt-unicode", "xterm", Attributes(85, 95), rxvt},
      {"mlterm", "mlterm", Attributes(24, 279), keypadForms},
      {"zutty",
       "xterm-256color",
       Attributes(64, 0),
       {.keys = {.keypadFormsWithoutNumLock = true, .controlAltMAsEscapeReturn = true},
        .applicationKeypad = true}},
      {"VTE", "xterm-256color", Attributes(65, 7006), xterm},
      {"VTE naming itself", "xterm-256color", Version("VTE(7600)"), xterm},
      {"Konsole", "xterm-256color", Attributes(1, 115), xterm},
      {"QTerminal",
       "xterm-256color",
       Attributes(0, 115),
       {.keys = {.altBackspaceAsControlH = true}, .applicationKeypad = true}},
      {"Terminology",
       "xterm-256color",
       terminologyAnswers,
       {.keys = {.eightBitAlt = true}, .applicationKeypad = true}},
      {"Terminology's name alone",
       "xterm",
       Version("terminology 1.13.0"),
       {.keys = {.eightBitAlt = true}, .applicationKeypad = true}},
      {"tmux", "xterm-256color", Attributes(84, 0), screen},
      {"GNU screen", "screen", Attributes(83, 40900), screen},
      {"tmux naming itself", "screen", Version("tmux 3.3a"), screen},
      {"xterm whose TERM says linux", "linux", xtermAnswers, xterm},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::ChooseTerminalSetup(c.term, c.answers), c.setup) << c.name;
  }
}

// With no answers TERM alone decides. "st" and "st-256color" get the keypad forms while "stterm"
// gets the default setup, so a bare prefix is not enough. An empty TERM also gets the default.
TEST(ChooseTerminalSetup, TermDecidesWhereNothingNamesTheTerminal) {
  using F = TerminalFamily;
  struct Case {
    std::string_view term;
    TerminalAnswers answers;
    TerminalSetup setup;
  };
  // Answers that name nothing leave TERM in charge, and firmware counts as well as kind. Kind 24
  // with firmware 279 chose keypad forms in the test above, but with firmware 100 it gives the
  // default here. Kind 64 likewise gives its own setup only with firmware 0.
  const std::vector<Case> cases = {
      // The Linux console and st answer neither query.
      {"linux"sv, {}, {.keys = {.family = F::kLinux}, .applicationKeypad = false}},
      {"st-256color"sv, {}, {.keys = {.keypadFormsWithoutNumLock = true}}},
      {"st"sv, {}, {.keys = {.keypadFormsWithoutNumLock = true}}},
      {"stterm"sv, {}, {}},
      {"putty"sv, {}, {.keys = {.family = F::kPutty}, .applicationKeypad = false}},
      {"rxvt-unicode-256color"sv,
       {},
       {.keys = {.family = F::kRxvt, .keypadFormsWithoutNumLock = true},
        .applicationKeypad = false}},
      {"tmux-256color"sv, {}, {.keys = {.family = F::kScreen}}},
      {"xterm-256color"sv, {}, {}},
      {""sv, {}, {}},
      // Answers that name no terminal this build knows, or only what a
      // VT-class terminal claims to be.
      {"putty"sv,
       Attributes(0, 10200),
       {.keys = {.family = F::kPutty}, .applicationKeypad = false}},
      {"linux"sv, Attributes(62, 22), {.keys = {.family = F::kLinux}, .applicationKeypad = false}},
      {"mlterm"sv, Version("something(1.0)"), {.keys = {.keypadFormsWithoutNumLock = true}}},
      {"xterm"sv, Attributes(24, 100), {}},
      {"xterm"sv, Attributes(64, 1), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::ChooseTerminalSetup(c.term, c.answers), c.setup) << c.term;
  }
}

// Only whole names count: "dumbo" is not taken as "dumb", and "eterm-color" does not match
// "emacs". An empty TERM is taken as able to place the cursor.
TEST(TermCannotPlaceCursor, DumbTerminalsAndEmacsShells) {
  for (std::string_view term : {"dumb"sv, "dumb-emacs-ansi"sv, "emacs"sv}) {
    EXPECT_TRUE(frame::TermCannotPlaceCursor(term)) << term;
  }
  for (std::string_view term : {""sv, "xterm"sv, "eterm-color"sv, "dumbo"sv, "vt100"sv}) {
    EXPECT_FALSE(frame::TermCannotPlaceCursor(term)) << term;
  }
}

}  // namespace

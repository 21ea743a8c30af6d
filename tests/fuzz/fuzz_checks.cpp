/*
 * Turns each fuzz input into calls on the frame's terminal decoder, command-line splitter or key
 * reading, and checks the results against fixed invariants. DecodeInReads is the decoder harness.
 * It feeds a burst to a TerminalDecoder in reads, checks every result's consumed count and the
 * printable-byte rule as it goes, and collects the events. CheckDecoder and CheckAnswerBeforeKeys
 * each run it twice and compare the two event lists. The three input entry points decode the raw
 * bytes into options, read sizes, UTF-16 units or 8-byte console events. Each function returns
 * empty text when all holds, else a description of the first broken invariant.
 */
#include "tests/fuzz/fuzz_checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/command_line.h"
#include "frame/console_port.h"
#include "frame/frame_state.h"
#include "frame/terminal/terminal_decoder.h"
#include "frame/tool_frame.h"
#include "tests/support/fake_console.h"
#include "tests/support/fake_files.h"

namespace fuzz_checks {
namespace {

using frame::ConsoleEvent;
using frame::ConsoleEventKind;
using frame::DecodeResult;
using frame::DecodeStatus;

// Compares every field that Describe prints; a field added to ConsoleEvent has to be added to
// both.
bool SameEvent(const ConsoleEvent& a, const ConsoleEvent& b) {
  return a.kind == b.kind && a.pressed == b.pressed && a.virtualKey == b.virtualKey &&
         a.scanCode == b.scanCode && a.character == b.character && a.modifiers == b.modifiers;
}

// Used only to build failure texts, with the kind shown as its integer value.
std::string Describe(const ConsoleEvent& e) {
  return "{kind " + std::to_string(static_cast<int>(e.kind)) + ", pressed " +
         std::to_string(e.pressed) + ", vk " + std::to_string(e.virtualKey) + ", scan " +
         std::to_string(e.scanCode) + ", char " + std::to_string(e.character) + ", mods " +
         std::to_string(e.modifiers) + "}";
}

// Feeds the burst to the decoder as a console back end does: bytes gather
// in a buffer, each read is decoded as far as it goes while more may
// follow, and once the reads are over the rest is decoded with nothing
// more to come. Discarded bytes give no event.
std::string DecodeInReads(const TerminalDecoder& decode, std::span<const std::uint8_t> burst,
                          std::span<const std::size_t> readSizes,
                          std::vector<ConsoleEvent>& events) {
  // pending holds the bytes not yet consumed between reads, as a back end's buffer does. given
  // counts the burst bytes already appended, and read indexes the next entry of readSizes.
  std::vector<std::uint8_t> pending;
  std::size_t given = 0;
  std::size_t read = 0;
  // Decodes until pending is empty or the decoder waits. It returns a failure text, or empty text
  // with any unfinished bytes left in pending for the next read.
  auto drain = [&](bool moreMayFollow) -> std::string {
    // Each step consumes a byte or stops, so this bound is never reached
    // by a decoder that keeps its contract.
    for (std::size_t steps = 0; !pending.empty(); ++steps) {
      if (steps > burst.size()) return "decoding does not end";
      const DecodeResult result = decode(pending, moreMayFollow);
      // A valid "need more" consumes nothing and is allowed only while more may follow; it ends
      // this drain with pending kept intact.
      if (result.status == DecodeStatus::kNeedMore) {
        if (result.consumed != 0) return "\"need more\" consumed bytes";
        if (!moreMayFollow) return "\"need more\" when nothing more can follow";
        return {};
      }
      // Checked before the erase below, which would otherwise run past pending's end.
      if (result.consumed < 1 || result.consumed > pending.size()) {
        return "a result consumed " + std::to_string(result.consumed) + " of " +
               std::to_string(pending.size()) + " bytes";
      }
      // When a result starts at a byte from 0x20 to 0x7E, it must be a key press of exactly that
      // byte. For example, with pending "ab", the result must consume only the 'a'.
      const std::uint8_t first = pending.front();
      if (first >= 0x20 && first <= 0x7E) {
        if (result.status != DecodeStatus::kEvent || result.consumed != 1 ||
            result.event.kind != ConsoleEventKind::kKey || !result.event.pressed ||
            result.event.character != first) {
          return "the printable byte " + std::to_string(first) + " gave status " +
                 std::to_string(static_cast<int>(result.status)) + ", consumed " +
                 std::to_string(result.consumed) + ", event " + Describe(result.event);
        }
      }
      // A discarding result still has its bytes erased; it just adds no event.
      if (result.status == DecodeStatus::kEvent) events.push_back(result.event);
      pending.erase(pending.begin(),
                    pending.begin() + static_cast<std::ptrdiff_t>(result.consumed));
    }
    return {};
  };
  // Each read takes the next read size, clipped to what is left; once the sizes run out, the rest
  // goes in one read. A 6-byte burst with sizes {3, 1} arrives as 3, 1, 2 bytes, and empty sizes
  // give the whole burst as one read.
  while (given < burst.size()) {
    std::size_t size = burst.size() - given;
    if (read < readSizes.size()) size = std::min(size, readSizes[read++]);
    pending.insert(pending.end(), burst.begin() + static_cast<std::ptrdiff_t>(given),
                   burst.begin() + static_cast<std::ptrdiff_t>(given + size));
    given += size;
    if (std::string fault = drain(true); !fault.empty()) return fault;
  }
  // The final drain says nothing more can follow, so every byte still pending must be settled
  // here.
  return drain(false);
}

// Pairs bytes little-endian into UTF-16 units and drops a trailing odd byte: {0x41, 0x00, 0x7F}
// gives u"A".
std::u16string UnitsOf(std::span<const std::uint8_t> input) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
    units.push_back(static_cast<char16_t>(input[i] | (input[i + 1] << 8)));
  }
  return units;
}

std::string Show(const std::u16string& text) {
  std::string shown;
  for (const char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      shown.push_back(static_cast<char>(unit));
    } else {
      shown += "\\u" + std::to_string(static_cast<unsigned>(unit));
    }
  }
  return shown;
}

// Units 1 to 32 count as separators outside quotes; unit 0 does not.
bool IsSeparator(char16_t unit) { return unit >= 1 && unit <= 32; }

}  // namespace

// Decodes the burst first as a single read and then in the given reads. The prefix of the failure
// text tells which run broke, and the two event lists must match in count and in order.
std::string CheckDecoder(const TerminalDecoder& decode, std::span<const std::uint8_t> burst,
                         std::span<const std::size_t> readSizes) {
  std::vector<ConsoleEvent> whole;
  if (std::string fault = DecodeInReads(decode, burst, {}, whole); !fault.empty()) {
    return "whole burst: " + fault;
  }
  std::vector<ConsoleEvent> inReads;
  if (std::string fault = DecodeInReads(decode, burst, readSizes, inReads); !fault.empty()) {
    return "in reads: " + fault;
  }
  if (whole.size() != inReads.size()) {
    return "the whole burst gave " + std::to_string(whole.size()) + " events, the reads " +
           std::to_string(inReads.size());
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!SameEvent(whole[i], inReads[i])) {
      return "event " + std::to_string(i) + ": whole burst " + Describe(whole[i]) + ", reads " +
             Describe(inReads[i]);
    }
  }
  return {};
}

// The answer is prepended and the whole is decoded as one read. Equal lists mean the answer added
// no event and changed none of the burst's events.
std::string CheckAnswerBeforeKeys(const TerminalDecoder& decode,
                                  std::span<const std::uint8_t> answer,
                                  std::span<const std::uint8_t> burst) {
  std::vector<ConsoleEvent> alone;
  if (std::string fault = DecodeInReads(decode, burst, {}, alone); !fault.empty()) {
    return "the burst alone: " + fault;
  }
  std::vector<std::uint8_t> joined(answer.begin(), answer.end());
  joined.insert(joined.end(), burst.begin(), burst.end());
  std::vector<ConsoleEvent> after;
  if (std::string fault = DecodeInReads(decode, joined, {}, after); !fault.empty()) {
    return "after the answer: " + fault;
  }
  if (alone.size() != after.size()) {
    return "the burst gave " + std::to_string(alone.size()) + " events, after an answer " +
           std::to_string(after.size());
  }
  for (std::size_t i = 0; i < alone.size(); ++i) {
    if (!SameEvent(alone[i], after[i])) {
      return "event " + std::to_string(i) + ": alone " + Describe(alone[i]) + ", after an answer " +
             Describe(after[i]);
    }
  }
  return {};
}

std::string CheckTerminalDecoderInput(std::span<const std::uint8_t> input) {
  // An input too short to hold both option bytes passes without being checked.
  if (input.size() < 2) return {};
  // Byte 0: bit 0 the character set, bits 1 to 3 the terminal family,
  // bits 4 to 7 the terminal's own forms.
  const bool utf8 = (input[0] & 1u) != 0;
  // Three bits give 0 to 7, folded modulo 5, so the values 5, 6 and 7 select the same families as
  // 0, 1 and 2.
  constexpr unsigned kFamilies = 5;
  frame::TerminalKeys terminal;
  terminal.family = static_cast<frame::TerminalFamily>(((input[0] >> 1) & 7u) % kFamilies);
  terminal.keypadFormsWithoutNumLock = (input[0] & 0x10u) != 0;
  terminal.altBackspaceAsControlH = (input[0] & 0x20u) != 0;
  terminal.eightBitAlt = (input[0] & 0x40u) != 0;
  terminal.controlAltMAsEscapeReturn = (input[0] & 0x80u) != 0;
  // The count comes from bits 0 to 2 of byte 1 and is capped by the bytes that follow. A 5-byte
  // input with byte 1 = 0x0B gives 11 % 8 = 3 cuts and an empty burst.
  const std::size_t cuts = std::min<std::size_t>(input[1] % 8u, input.size() - 2);
  std::vector<std::size_t> readSizes;
  // Adding 1 keeps every read size between 1 and 256, never 0.
  for (std::size_t i = 0; i < cuts; ++i) readSizes.push_back(std::size_t{input[2 + i]} + 1);
  // The burst may be empty; CheckDecoder then passes at once, while the answer check still needs
  // the answer alone to give no event.
  const std::span<const std::uint8_t> burst = input.subspan(2 + cuts);
  // The options are captured by value, so both checks below run the same decoder.
  const TerminalDecoder decode = [utf8, terminal](std::span<const std::uint8_t> pending,
                                                  bool moreMayFollow) {
    return frame::DecodeTerminalInput(pending, moreMayFollow, utf8, terminal);
  };
  if (std::string fault = CheckDecoder(decode, burst, readSizes); !fault.empty()) return fault;
  // Answers a terminal gives to the start-up queries (or unasked), chosen
  // by bits 3 and up of byte 1.
  static constexpr std::array<std::string_view, 5> kAnswers = {
      "\x1bP>|XTerm(379)\x1b\\", "\x1bP>|kitty(0.26.5)\x07", "\x1b[>41;379;0c", "\x1b[?62;22c",
      "\x1b[?31u"};
  // Bits 3 and up of byte 1 pick the answer independently of the cut count in bits 0 to 2. Byte 1
  // = 0x1A gives 2 cuts and answer 26 >> 3 = 3.
  const std::string_view answer = kAnswers[(input[1] >> 3) % kAnswers.size()];
  // The span covers only the view's characters, with no terminating zero.
  const std::span<const std::uint8_t> answerBytes(
      reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
  if (std::string fault = CheckAnswerBeforeKeys(decode, answerBytes, burst); !fault.empty()) {
    // The answer index is included so a failing input can be traced back to its answer.
    return "answer " + std::to_string((input[1] >> 3) % kAnswers.size()) + ": " + fault;
  }
  return {};
}

std::string CheckCommandLineInput(std::span<const std::uint8_t> input) {
  const std::u16string line = UnitsOf(input);
  const std::vector<std::u16string> arguments = frame::SplitCommandLine(line);
  // Even an empty line must give argument 0.
  if (arguments.empty()) return "no argument 0";

  std::u16string joined;
  for (const std::u16string& argument : arguments) {
    // Quotes only delimit arguments, so none may survive inside one.
    if (argument.find(u'"') != std::u16string::npos) {
      return "a quote inside the argument \"" + Show(argument) + "\"";
    }
    joined += argument;
  }
  // The line's characters that must survive: all but the quotes and the
  // separators outside quoted stretches.
  std::u16string kept;
  // Each quote toggles the quoted state. The line `a "b c"  d` keeps `ab cd`, which is also what
  // the arguments a, b c and d join to.
  bool quoted = false;
  for (const char16_t unit : line) {
    if (unit == u'"') {
      quoted = !quoted;
    } else if (quoted || !IsSeparator(unit)) {
      kept.push_back(unit);
    }
  }
  if (joined != kept) {
    return "the arguments hold \"" + Show(joined) + "\", the line \"" + Show(kept) + "\"";
  }

  // Each argument is wrapped in quotes and the arguments are joined by single spaces: {u"a b",
  // u"c"} becomes `"a b" "c"`, which must split back into the same list.
  std::u16string requoted;
  for (const std::u16string& argument : arguments) {
    if (!requoted.empty()) requoted += u' ';
    requoted += u'"' + argument + u'"';
  }
  if (frame::SplitCommandLine(requoted) != arguments) {
    return "quoting the arguments and splitting again changes them: \"" + Show(requoted) + "\"";
  }
  return {};
}

std::string CheckKeyRulesInput(std::span<const std::uint8_t> input) {
  // A fresh console and set of files for each input, so nothing carries over between inputs.
  testing_support::FakeConsole console;
  testing_support::FakeFiles files;
  // KeyAvailable and ReadKeyCode below take no console, so they can only run after this call has
  // set up the frame around these fakes.
  frame::detail::Begin(console, files, {"tool"});

  constexpr std::size_t kRecord = 8;
  // Only whole 8-byte records are used; a shorter tail is ignored.
  for (std::size_t at = 0; at + kRecord <= input.size(); at += kRecord) {
    const std::uint8_t* r = input.data() + at;
    ConsoleEvent event;
    // The end of the input comes last, below; here any other kind.
    event.kind = static_cast<ConsoleEventKind>(r[0] % 6u);
    event.pressed = (r[1] & 1u) != 0;
    // The virtual key is read little-endian from r[2] and r[3]. The modifiers take r[6] plus bit 0
    // of r[7] as bit 8, giving 0 to 511.
    event.virtualKey = static_cast<std::uint16_t>(r[2] | (r[3] << 8));
    event.scanCode = r[4];
    event.character = r[5];
    event.modifiers = static_cast<std::uint32_t>(r[6] | ((r[7] & 1u) << 8));
    console.Queue(event);

    // Codes are drained after each single event, so a third code from one event is caught at the
    // event that produced it.
    int codes = 0;
    while (frame::KeyAvailable()) {
      frame::ReadKeyCode();
      if (++codes > 2) return "event " + std::to_string(at / kRecord) + " gave more than two codes";
    }
    // An event still queued after KeyAvailable has gone false means it was never turned into
    // codes.
    if (console.EventsLeft() != 0) {
      return "event " + std::to_string(at / kRecord) + " was left waiting";
    }
  }

  ConsoleEvent end;
  end.kind = ConsoleEventKind::kEndOfInput;
  // The end of the input is given again at every take.
  console.OnEventsExhausted([&console, end] { console.Queue(end); });
  // All four reads must find a key ready and get 27, because the end of input is queued again
  // every time the queue empties.
  for (int read = 0; read < 4; ++read) {
    if (!frame::KeyAvailable()) return "no key available after the end of the input";
    const std::uint8_t code = frame::ReadKeyCode();
    if (code != 27) {
      return "read " + std::to_string(read) + " after the end of the input gave " +
             std::to_string(code);
    }
  }
  return {};
}

}  // namespace fuzz_checks

// What the POSIX console learns at start-up. This file holds POSIX code
// only.
#include "frame/posix/terminal_start.h"

#include <langinfo.h>

#include <clocale>
#include <cstddef>
#include <cstring>
#include <string>

#include "frame/posix/descriptor_io.h"
#include "frame/terminal/terminal_decoder.h"

namespace frame::posix {

// Strips every answer found, wherever it sits among typed keys, and reads more only when none is
// left in `keys`.
StartAnswers AwaitStartAnswers(int fd, std::vector<std::uint8_t>& keys) {
  StartAnswers answers;
  const std::int64_t deadline = NowMs() + kCursorReplyWaitMs;
  // Erases an answer's bytes, closing up the keys on either side.
  const auto drop = [&keys](std::size_t offset, std::size_t length) {
    const auto at = keys.begin() + static_cast<std::ptrdiff_t>(offset);
    keys.erase(at, at + static_cast<std::ptrdiff_t>(length));
  };
  for (;;) {
    if (const auto answer = FindKeyboardFlagsReport(keys)) {
      drop(answer->offset, answer->length);
      answers.protocolAnswered = true;
      continue;
    }
    if (const auto version = FindVersionReport(keys)) {
      drop(version->offset, version->length);
      answers.identity.version = version->text;
      continue;
    }
    if (const auto attributes = FindAttributesReport(keys)) {
      drop(attributes->offset, attributes->length);
      // The primary attributes, which some terminals give instead, name
      // no terminal.
      if (attributes->secondary) {
        answers.identity.attributesKnown = true;
        answers.identity.kind = attributes->kind;
        answers.identity.firmware = attributes->firmware;
      }
      continue;
    }
    // The cursor report ends the wait; bytes after it stay as keys.
    if (const auto report = FindCursorReport(keys)) {
      answers.cursor = report->position;
      drop(report->offset, report->length);
      answers.cursorKnown = true;
      return answers;
    }
    // One deadline covers all reads: after 300 of the 500 ms, the next read waits at most 200. Out
    // of time, or a false read, returns the answers so far with cursorKnown false.
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !ReadWaiting(fd, static_cast<int>(left), keys)) return answers;
  }
}

bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  // Copied, since the next setlocale call may overwrite the string it points to; a null answer is
  // taken as the C locale.
  const std::string previous = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    // Only the exact codeset name UTF-8 counts.
    utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

}  // namespace frame::posix

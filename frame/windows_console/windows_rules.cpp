// Rules of the Windows back ends that need no Windows call.
#include "frame/windows_console/windows_rules.h"

#include <cstddef>
#include <vector>

#include "frame/windows_console/code_page_437.h"

namespace frame::windows {
namespace {

// System error numbers, as the Windows headers give them.
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorLockViolation = 33;
constexpr std::uint32_t kErrorBrokenPipe = 109;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// ---- paths ------------------------------------------------------------------

constexpr std::u16string_view kVerbatim = u"\\\\?\\";

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }
bool IsLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}
char16_t Upper(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool SameLetters(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The names the system gives to devices wherever they stand.
bool IsDeviceName(std::u16string_view name) {
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (SameLetters(name, device)) return true;
  }
  if (name.size() != 4) return false;
  const bool port =
      SameLetters(name.substr(0, 3), u"COM") || SameLetters(name.substr(0, 3), u"LPT");
  const char16_t digit = name[3];
  return port && ((digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
                  digit == u'\u00B3');
}

bool IsDriveSpecifier(std::u16string_view path) {
  return path.size() >= 2 && IsLetter(path[0]) && path[1] == u':';
}

// The next part of `path` from `at`, skipping separators before it;
// `at` ends past it.
std::u16string_view NextPart(std::u16string_view path, std::size_t& at) {
  while (at < path.size() && IsSeparator(path[at])) ++at;
  const std::size_t start = at;
  while (at < path.size() && !IsSeparator(path[at])) ++at;
  return path.substr(start, at - start);
}

// Splits an absolute path into the verbatim form of its root (which `..`
// never climbs above) and the rest; false for a path that is not absolute.
bool SplitAbsolute(std::u16string_view path, std::u16string& root, std::u16string_view& rest) {
  std::size_t at = 0;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    const bool device = path.size() >= 3 && (path[2] == u'.' || path[2] == u'?') &&
                        (path.size() == 3 || IsSeparator(path[3]));
    if (device) {
      // \\.\X or \\?\X: X is a drive, a device or a volume; UNC keeps its share.
      at = 3;
      const std::u16string_view first = NextPart(path, at);
      root.assign(kVerbatim).append(first);
      if (SameLetters(first, u"UNC")) {
        for (int i = 0; i < 2; ++i) root.append(1, u'\\').append(NextPart(path, at));
      }
    } else {
      at = 2;
      root.assign(kVerbatim).append(u"UNC");
      for (int i = 0; i < 2; ++i) root.append(1, u'\\').append(NextPart(path, at));
    }
  } else if (path.size() >= 3 && IsDriveSpecifier(path) && IsSeparator(path[2])) {
    root.assign(kVerbatim).append(path.substr(0, 2));
    at = 2;
  } else {
    return false;
  }
  rest = path.substr(at);
  return true;
}

// `root` and the parts of `rest` with `.` and `..` resolved; every other
// part as it is written.
std::u16string Resolved(const std::u16string& root, std::u16string_view rest) {
  std::vector<std::u16string_view> parts;
  std::size_t at = 0;
  std::u16string_view last;
  while (at < rest.size()) {
    const std::u16string_view part = NextPart(rest, at);
    if (part.empty()) break;
    last = part;
    if (part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string path = root;
  for (const std::u16string_view part : parts) {
    path += u'\\';
    path += part;
  }
  // A name that ends in a separator names a folder, and stays so.
  const bool folder = !rest.empty() && IsSeparator(rest.back()) && last != u"." && last != u"..";
  if (parts.empty() || folder) path += u'\\';
  return path;
}

// The verbatim form of an absolute path; a path that is not absolute is
// taken as a folder's name below the root of the first drive.
std::u16string AbsoluteExactPath(std::u16string_view path) {
  std::u16string root;
  std::u16string_view rest;
  if (!SplitAbsolute(path, root, rest)) return Resolved(std::u16string(kVerbatim) + u"C:", path);
  return Resolved(root, rest);
}

}  // namespace

std::uint32_t KeyCodePage(std::uint32_t consoleCodePage, bool singleByte) {
  return singleByte && consoleCodePage != 0 ? consoleCodePage : kFallbackCodePage;
}

PageCharacters Cp437Characters() {
  PageCharacters page{};
  for (std::size_t byte = 0; byte < page.size(); ++byte) {
    page[byte] = byte < 0x80 ? static_cast<char16_t>(byte)
                             : static_cast<char16_t>(Cp437Glyph(static_cast<std::uint8_t>(byte)));
  }
  return page;
}

std::optional<std::uint8_t> KeyByte(char16_t unit, const PageCharacters& page) {
  if (unit < 0x80) return static_cast<std::uint8_t>(unit);
  if (IsLowSurrogate(unit)) return std::nullopt;
  if (IsHighSurrogate(unit)) return static_cast<std::uint8_t>('?');
  for (std::size_t byte = 0x80; byte < page.size(); ++byte) {
    if (page[byte] == unit) return static_cast<std::uint8_t>(byte);
  }
  // Some pages put characters below 128 in place of ASCII ones.
  for (std::size_t byte = 1; byte < 0x80; ++byte) {
    if (page[byte] == unit) return static_cast<std::uint8_t>(byte);
  }
  return static_cast<std::uint8_t>('?');
}

std::array<char16_t, 256> CellCharacters(const PageCharacters* page) {
  std::array<char16_t, 256> cells{};
  for (std::size_t byte = 0; byte < cells.size(); ++byte) {
    if (page == nullptr) {
      cells[byte] = static_cast<char16_t>(Cp437Glyph(static_cast<std::uint8_t>(byte)));
    } else {
      const char16_t character = (*page)[byte];
      cells[byte] = character != 0 || byte == 0 ? character : u'?';
    }
  }
  return cells;
}

bool RetryOpen(std::uint32_t error, std::uint32_t elapsedMs) {
  const bool held = error == kErrorSharingViolation || error == kErrorLockViolation;
  return held && elapsedMs < kSharingRetryMs;
}

std::u16string ExactPath(std::u16string_view name, std::u16string_view currentDirectory,
                         const std::function<std::u16string(char16_t drive)>& driveDirectory) {
  if (name.substr(0, kVerbatim.size()) == kVerbatim || IsDeviceName(name)) {
    return std::u16string(name);
  }
  std::u16string root;
  std::u16string_view rest;
  if (SplitAbsolute(name, root, rest)) return Resolved(root, rest);
  if (IsDriveSpecifier(name)) {
    // D:rom.z64: below the current directory of drive D.
    std::u16string joined = driveDirectory(name[0]);
    if (joined.empty()) joined = std::u16string(name.substr(0, 2)) + u"\\";
    return AbsoluteExactPath(joined + u"\\" + std::u16string(name.substr(2)));
  }
  if (!name.empty() && IsSeparator(name[0])) {
    // \\maps\rom.z64: below the root of the current directory.
    std::u16string_view ignored;
    if (!SplitAbsolute(currentDirectory, root, ignored)) root = std::u16string(kVerbatim) + u"C:";
    return Resolved(root, name);
  }
  return AbsoluteExactPath(std::u16string(currentDirectory) + u"\\" + std::u16string(name));
}

PeekFailure OnPeekFailure(std::uint32_t error) {
  return error == kErrorBrokenPipe ? PeekFailure::kEndOfInput : PeekFailure::kReadInstead;
}

}  // namespace frame::windows

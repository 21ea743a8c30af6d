/*
 * An in-memory file store behind the tool's file port that records every request in a log before
 * acting on it, so tests can compare exact request sequences. Open hands out a numbered handle
 * mapped to a file name, and refuses a missing name, a held or read-only file, or a name that is
 * already open. Later requests look up the file through that handle and throw on an unknown one,
 * and Close frees the name again. FaultyFiles wraps a FakeFiles and, whenever its Fails() says so,
 * returns a fixed code instead of forwarding the request.
 */
#include "tests/support/fake_files.h"

#include <algorithm>
#include <stdexcept>

namespace testing_support {

// Replaces any earlier content under the same name.
void FakeFiles::Create(const std::string& name, std::vector<std::uint8_t> bytes) {
  files_[name] = std::move(bytes);
}

void FakeFiles::Create(const std::string& name, const std::string& bytes) {
  files_[name] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string FakeFiles::Text(const std::string& name) const {
  const auto& bytes = files_.at(name);
  return std::string(bytes.begin(), bytes.end());
}

std::uint16_t FakeFiles::Open(std::string_view name, frame::FileHandle& handle) {
  // Logged before any check, so refused opens also appear in the log.
  log_.push_back({Request::kOpen});
  const std::string key(name);
  if (!files_.count(key)) return kMissing;
  if (held_[key] || readOnly_[key]) return kDenied;
  // Only one handle per name may be open at a time; a second Open of the same file is denied.
  for (const auto& [open, openName] : openNames_) {
    if (openName == key) return kDenied;
  }
  // Handles come from a counter and are not reused by this object.
  handle = nextHandle_++;
  openNames_[handle] = key;
  return 0;
}

std::vector<std::uint8_t>& FakeFiles::FileOf(frame::FileHandle handle) {
  const auto it = openNames_.find(handle);
  // A request on a closed or never-opened handle throws, so a tool that uses a handle after Close
  // fails the test.
  if (it == openNames_.end()) throw std::logic_error("request on a file that is not open");
  return files_.at(it->second);
}

std::uint16_t FakeFiles::ReadAt(frame::FileHandle handle, std::int64_t offset, std::uint8_t* buffer,
                                std::uint32_t count, std::uint32_t& done) {
  log_.push_back({Request::kRead, offset, count});
  largest_ = std::max(largest_, count);
  auto& bytes = FileOf(handle);
  const std::string& name = openNames_.at(handle);
  // Reads are counted per file name. On the configured read number, the file is cut to the
  // configured size before that read is served.
  const int read = ++reads_[name];
  if (const auto cut = shorten_.find(name); cut != shorten_.end() && cut->second.read == read) {
    bytes.resize(std::min(bytes.size(), cut->second.size));
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Clamped to what exists. With 10 bytes, offset 8 and count 4, done is 2; an offset at or past
  // the end gives 0, still with status 0.
  done =
      offset >= size ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(count, size - offset));
  if (done > 0) std::copy_n(bytes.data() + static_cast<std::size_t>(offset), done, buffer);
  return 0;
}

std::uint16_t FakeFiles::WriteAt(frame::FileHandle handle, std::int64_t offset,
                                 const std::uint8_t* buffer, std::uint32_t count,
                                 std::uint32_t& done) {
  log_.push_back({Request::kWrite, offset, count});
  largest_ = std::max(largest_, count);
  auto& bytes = FileOf(handle);
  const auto end = static_cast<std::size_t>(offset) + count;
  // Writing past the end grows the file and fills the gap with zeros. With 4 bytes, writing 2 at
  // offset 6 gives 8 bytes, with bytes 4 and 5 zero.
  if (bytes.size() < end) bytes.resize(end, 0);
  std::copy_n(buffer, count, bytes.data() + static_cast<std::size_t>(offset));
  done = count;
  return 0;
}

std::uint16_t FakeFiles::Size(frame::FileHandle handle, std::int64_t& size) {
  log_.push_back({Request::kSize});
  size = static_cast<std::int64_t>(FileOf(handle).size());
  return 0;
}

std::uint16_t FakeFiles::FlushToStorage(frame::FileHandle handle) {
  log_.push_back({Request::kFlush});
  // Does nothing beyond the log entry and the handle check.
  FileOf(handle);
  return 0;
}

std::uint16_t FakeFiles::BeginChange(frame::FileHandle handle, std::int64_t offset,
                                     std::int64_t length) {
  log_.push_back({Request::kBeginChange, offset, static_cast<std::uint32_t>(length)});
  FileOf(handle);
  // Reports a change made elsewhere by answering kFileChangedCode at the start of a change.
  return changed_[openNames_.at(handle)] ? frame::kFileChangedCode : 0;
}

std::uint16_t FakeFiles::EndChange(frame::FileHandle handle) {
  log_.push_back({Request::kEndChange});
  FileOf(handle);
  // The same report for changes marked during the change, made at its end.
  return changedDuring_[openNames_.at(handle)] ? frame::kFileChangedCode : 0;
}

std::uint16_t FakeFiles::Close(frame::FileHandle handle) {
  log_.push_back({Request::kClose});
  FileOf(handle);
  // Erasing the handle frees the name, so a later Open of it succeeds.
  openNames_.erase(handle);
  return 0;
}

std::uint16_t FakeFiles::CodeFor(frame::FileFault fault) const {
  switch (fault) {
    case frame::FileFault::kNegativePosition:
      return kBadPosition;
    case frame::FileFault::kNameTooLong:
      return kTooLong;
    case frame::FileFault::kNoName:
      return kMissing;
    case frame::FileFault::kBeyondSizeLimit:
      return kTooLarge;
  }
  // Reached for any fault value the switch does not list.
  return kDenied;
}

std::uint16_t FaultyFiles::BeginChange(frame::FileHandle handle, std::int64_t offset,
                                       std::int64_t length) {
  // When Fails() is true, the inner fake is not called, so the failed request leaves no entry in
  // its log.
  return Fails() ? code_ : inner_.BeginChange(handle, offset, length);
}

std::uint16_t FaultyFiles::Open(std::string_view name, frame::FileHandle& handle) {
  return Fails() ? code_ : inner_.Open(name, handle);
}

std::uint16_t FaultyFiles::ReadAt(frame::FileHandle handle, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  if (Fails()) return code_;
  return inner_.ReadAt(handle, offset, buffer, count, done);
}

std::uint16_t FaultyFiles::WriteAt(frame::FileHandle handle, std::int64_t offset,
                                   const std::uint8_t* buffer, std::uint32_t count,
                                   std::uint32_t& done) {
  if (Fails()) return code_;
  return inner_.WriteAt(handle, offset, buffer, count, done);
}

std::uint16_t FaultyFiles::Size(frame::FileHandle handle, std::int64_t& size) {
  if (Fails()) return code_;
  return inner_.Size(handle, size);
}

std::uint16_t FaultyFiles::FlushToStorage(frame::FileHandle handle) {
  if (Fails()) return code_;
  return inner_.FlushToStorage(handle);
}

std::uint16_t FaultyFiles::Close(frame::FileHandle handle) {
  // The release itself always goes through, so no file stays held.
  const bool failed = Fails();
  const std::uint16_t code = inner_.Close(handle);
  return failed ? code_ : code;
}

}  // namespace testing_support

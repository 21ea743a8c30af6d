// Descriptors as the POSIX console uses them: the clock that times escape
// sequences, output to a descriptor, and input read one byte at a time.
// This file holds POSIX code only.
#ifndef CNC64_FRAME_POSIX_DESCRIPTOR_IO_H_
#define CNC64_FRAME_POSIX_DESCRIPTOR_IO_H_

#include <cstdint>
#include <span>
#include <vector>

#include "frame/terminal/stream_console.h"

namespace frame::posix {

inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

/// Milliseconds of a clock that never goes back.
std::int64_t NowMs();

/// A descriptor as the sink of output; waits while a non-blocking
/// descriptor is full.
class DescriptorSink final : public ByteSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  long WriteSome(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

/// Appends the next byte of `fd` to `into`, waiting at most `timeoutMs` (-1:
/// without limit) for it to arrive. One byte at a time, so that the bytes no
/// key needs stay for whoever reads the input next. False at the end of the
/// input (end of file, hang-up, error).
bool ReadWaiting(int fd, int timeoutMs, std::vector<std::uint8_t>& into);

/// Standard input as the source of a byte stream.
class StandardInputSource final : public ByteSource {
 public:
  bool Read(std::vector<std::uint8_t>& into, bool wait) override {
    return ReadWaiting(kStdin, wait ? -1 : 0, into);
  }
};

}  // namespace frame::posix

#endif  // CNC64_FRAME_POSIX_DESCRIPTOR_IO_H_

// Descriptors as the POSIX console uses them. This file holds POSIX code
// only.
#include "frame/posix/descriptor_io.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace frame::posix {

std::int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

long DescriptorSink::WriteSome(std::span<const std::uint8_t> bytes) {
  const ssize_t written = write(fd_, bytes.data(), bytes.size());
  if (written > 0) return static_cast<long>(written);
  if (written < 0 && errno == EINTR) return 0;
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    struct pollfd ready {
      fd_, POLLOUT, 0
    };
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
    return 0;
  }
  return -1;
}

bool ReadWaiting(int fd, int timeoutMs, std::vector<std::uint8_t>& into) {
  struct pollfd ready {
    fd, POLLIN, 0
  };
  const int count = poll(&ready, 1, timeoutMs);
  if (count < 0) return errno == EINTR || errno == EAGAIN || errno == ENOMEM;
  if (count == 0) return true;
  if ((ready.revents & POLLNVAL) != 0) return false;
  std::uint8_t byte = 0;
  const ssize_t got = read(fd, &byte, 1);
  if (got > 0) {
    into.push_back(byte);
    return true;
  }
  // poll reported the file ready, so no bytes means end of file or hang-up.
  if (got == 0) return false;
  return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace frame::posix

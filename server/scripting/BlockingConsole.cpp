/*
 * Routes std::cout and std::cerr through two descriptor buffers for the lifetime of one object,
 * then restores the old ones. Text gathers until overflow or a flush calls sync. That hands it to
 * WriteAll, which loops until all is written or a real error occurs.
 */
#include "server/scripting/BlockingConsole.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace js {

bool BlockingFdBuffer::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd_, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits without a time limit, so a reader that stops reading holds this thread.
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

BlockingFdBuffer::BlockingFdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

BlockingFdBuffer::~BlockingFdBuffer() { sync(); }

BlockingFdBuffer::int_type BlockingFdBuffer::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int BlockingFdBuffer::sync() {
  const bool ok = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return ok ? 0 : -1;
}

// Members initialise in declaration order, so both buffers exist before the streams get them;
// flushing stdout first keeps earlier text ahead.
BlockingConsole::BlockingConsole()
    : out_(STDOUT_FILENO),
      err_(STDERR_FILENO),
      previousOut_((std::fflush(stdout), std::cout.rdbuf(&out_))),
      previousErr_(std::cerr.rdbuf(&err_)) {}

BlockingConsole::~BlockingConsole() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(previousOut_);
  std::cerr.rdbuf(previousErr_);
}

}  // namespace js

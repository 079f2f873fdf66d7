#pragma once
// The embedded runtime switches standard output and error to non-blocking mode
// when they are pipes (it writes to them through its event loop). The server's
// own console lines go through std::cout and std::cerr; a plain write to a full
// non-blocking pipe fails, and the stream would then drop every later line for
// good. While a BlockingConsole lives, both streams write through buffers that
// wait for the pipe to take the bytes instead.

#include <poll.h>

#include <cstddef>
#include <iosfwd>
#include <streambuf>

namespace js {

// Collects output until a flush (as the standard streams do, so a line goes
// out in one piece) and writes it to `fd`, waiting while the descriptor is full.
class BlockingFdBuffer final : public std::streambuf {
 public:
  explicit BlockingFdBuffer(int fd);
  ~BlockingFdBuffer() override;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, std::size_t size);

  int fd_;
  char buffer_[4096];
};

class BlockingConsole {
 public:
  BlockingConsole();
  ~BlockingConsole();
  BlockingConsole(const BlockingConsole&) = delete;
  BlockingConsole& operator=(const BlockingConsole&) = delete;

 private:
  BlockingFdBuffer out_;
  BlockingFdBuffer err_;
  std::streambuf* previousOut_;
  std::streambuf* previousErr_;
};

}  // namespace js

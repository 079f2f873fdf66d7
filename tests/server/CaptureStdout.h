#pragma once
// What the code under test writes to std::cout (or std::cerr) while the
// capture object is alive.

#include <iostream>
#include <sstream>
#include <string>

namespace zavo_test {

class CaptureStream {
 public:
  explicit CaptureStream(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
  ~CaptureStream() { stream_.rdbuf(old_); }
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;
  std::string Text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::ostream& stream_;
  std::streambuf* old_;
};

class CaptureStdout : public CaptureStream {
 public:
  CaptureStdout() : CaptureStream(std::cout) {}
};

class CaptureStderr : public CaptureStream {
 public:
  CaptureStderr() : CaptureStream(std::cerr) {}
};

}  // namespace zavo_test

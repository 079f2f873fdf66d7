// The server's console stream on a non-blocking pipe that is full (as the
// embedded runtime leaves a piped standard output): it waits for the reader
// and loses nothing, where a plain write would fail and end the stream.

#include "server/scripting/BlockingConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

namespace {

TEST(BlockingConsole, FullNonBlockingPipeLosesNothing) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string chunk(4096, 'f');
  while (true) {
    const ssize_t n = write(fds[1], chunk.data(), chunk.size());
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ASSERT_GT(filled, 0u);

  const std::string line(999, 'x');
  constexpr int kLines = 300;  // several pipe capacities
  std::thread writer([&] {
    js::BlockingFdBuffer buffer(fds[1]);
    std::ostream out(&buffer);
    for (int i = 0; i < kLines; ++i) out << line << std::endl;
    EXPECT_TRUE(out.good());
    close(fds[1]);
  });

  // Blocking reads in small pieces keep the pipe nearly full, so the writer
  // keeps meeting a pipe without room for its next line.
  fcntl(fds[0], F_SETFL, 0);
  std::string received;
  char buffer[100];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  writer.join();
  close(fds[0]);

  ASSERT_EQ(received.size(), filled + kLines * (line.size() + 1));
  EXPECT_EQ(received.substr(filled, line.size() + 1), line + '\n');
  EXPECT_EQ(received.substr(received.size() - line.size() - 1), line + '\n');
}

}  // namespace

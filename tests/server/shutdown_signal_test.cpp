// The line that begins the ordered shutdown. A signal may be handled on any
// thread of the server (the managed runtime's threads do not block SIGTERM)
// while the main loop runs on; the loop stops only once the whole line is out,
// so the shutdown's own output never comes before it or into it.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "server/RunServer.h"

namespace {

TEST(BeginShutdown, TheLineIsOutBeforeTheLoopsStop) {
  // Standard output is a full pipe: the line waits for room that the test
  // makes one byte at a time, and what the pipe holds when the loops are told
  // to stop is counted.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  std::size_t filler = 0;
  while (write(pipeFds[1], "x", 1) == 1) ++filler;
  fcntl(pipeFds[1], F_SETFL, 0);
  std::cout << std::flush;
  std::fflush(stdout);
  const int savedStdout = dup(STDOUT_FILENO);
  dup2(pipeFds[1], STDOUT_FILENO);

  bool begun = false;
  std::atomic<bool> returned{false};
  std::thread handler([&] {
    begun = qor::BeginShutdown();
    returned = true;
  });
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  std::string out;
  char c;
  const auto readOn = [&] {
    if (read(pipeFds[0], &c, 1) == 1)
      out += c;
    else
      std::this_thread::yield();
  };
  // Reads on until the loops are told to stop; by then the whole line must be
  // in the pipe (an empty pipe only means the writer has not gone on yet).
  while (qor::g_running.load()) readOn();
  int waiting = 0;
  ioctl(pipeFds[0], FIONREAD, &waiting);
  const std::size_t outWhenStopped = out.size() + static_cast<std::size_t>(waiting);
  while (!returned.load()) readOn();
  handler.join();
  const bool again = qor::BeginShutdown();  // a second request prints nothing
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  while (read(pipeFds[0], &c, 1) == 1) out += c;
  close(pipeFds[0]);
  close(pipeFds[1]);

  EXPECT_TRUE(begun);
  EXPECT_FALSE(again);
  EXPECT_EQ(outWhenStopped, out.size()) << "the whole line was out when the loops stopped";
  EXPECT_EQ(out.substr(filler), "\033[33m[INFO] \033[0mShutting down the server...\n");
}

}  // namespace

// The host trace switch. Tracing never turns off once on, so each case runs
// in a child process of its own and the test reads what it wrote.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

#include "server/ScriptingSharp/deps/trace.h"

namespace {

using namespace clrhost;

// Standard error of `body` run in a child process.
std::string StderrOf(const std::function<void()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    body();
    std::cerr.flush();
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

TEST(HostTrace, CorehostTraceSwitch) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1", true}, {"4294967297", true}, {" +2x", true}, {"0", false}, {"-1", false},
           {"word", false}, {"", false}, {"4294967296", false}, {nullptr, false}}) {
    const std::string text = StderrOf([&] {
      if (c.value == nullptr) {
        unsetenv("COREHOST_TRACE");
      } else {
        setenv("COREHOST_TRACE", c.value, 1);
      }
      trace_setup();
      trace_verbose("verbose %d", 1);
      trace_info("info %s", "x");
      trace_warning("warning");
      trace_error("error %s", "always");
    });
    const std::string shown = c.on ? "Tracing enabled\nverbose 1\ninfo x\nwarning\n" : "";
    EXPECT_EQ(text, shown + "error always\n") << (c.value ? c.value : "(unset)");
  }
}

TEST(HostTrace, EnableShowsLinesWithoutTheEnabledLine) {
  const std::string text = StderrOf([] {
    unsetenv("COREHOST_TRACE");
    trace_setup();
    trace_verbose("before");
    trace_enable();
    trace_verbose("after %s", std::string(2000, 'y').c_str());
  });
  EXPECT_EQ(text, "after " + std::string(2000, 'y') + "\n");
}

}  // namespace

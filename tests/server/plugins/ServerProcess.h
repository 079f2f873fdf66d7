#pragma once
// The server executable run the way an owner runs it: in a directory of its
// own, its console output read from a pipe while it runs, stopped with signals.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zavo_test {

class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& executable, const std::filesystem::path& directory,
                std::vector<std::string> arguments = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      if (chdir(directory.c_str()) != 0) _exit(127);
      setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
      std::vector<char*> argv{const_cast<char*>(executable.c_str())};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(executable.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }

  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads output until `text` has appeared (or `done` holds); false when the
  // server closed its output first or stayed silent for a long time (a bound
  // that only keeps a hung server from blocking the suite).
  bool WaitFor(std::string_view text) {
    return WaitUntil([&] { return output_.find(text) != std::string::npos; });
  }
  // Waits for the first match of `pattern` in the output: its first group
  // when it has one, else the whole match; empty when it never came.
  std::string WaitForMatch(const std::string& pattern) {
    const std::regex re(pattern);
    std::smatch match;
    std::string found;
    WaitUntil([&] {
      if (!std::regex_search(output_, match, re)) return false;
      found = match.size() > 1 ? match[1].str() : match[0].str();
      return true;
    });
    return found;
  }
  bool WaitUntil(const std::function<bool()>& done) {
    for (int quietPolls = 0; quietPolls < kMaxQuietPolls;) {
      if (done()) return true;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) == 0) {
        ++quietPolls;
        continue;
      }
      if (closed_ || !ReadSome()) return done();
    }
    return false;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // Reads the rest of the output and returns the exit status (-1 when the
  // process did not exit normally or had to be killed).
  int Finish() {
    WaitUntil([] { return false; });
    if (!closed_) kill(pid_, SIGKILL);  // still running after a long silence
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return closed_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& Output() const { return output_; }
  // Whether the server closed its output (it is exiting); after Finish,
  // false means it went silent and had to be killed.
  bool Ended() const { return closed_; }

 private:
  static constexpr int kMaxQuietPolls = 600;  // 60 s of silence

  bool ReadSome() {
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  bool closed_ = false;
  std::string output_;
};

}  // namespace zavo_test

// The command-line tools as an owner first meets them: asked for help, given
// an option they do not know, or given nothing. Each runs in a scratch folder
// of its own, so that anything it writes there shows.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out, err;
  std::vector<std::string> written;  // files the tool left in its folder
};

ToolRun RunTool(const char* exe, std::vector<std::string> args) {
  zavo_test::ScratchDir dir;
  const fs::path out = dir.Path().parent_path() / (dir.Path().filename().string() + ".out");
  const fs::path err = dir.Path().parent_path() / (dir.Path().filename().string() + ".err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(exe)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(path);
    return text;
  };
  run.out = read(out);
  run.err = read(err);
  for (const auto& entry : fs::directory_iterator(dir.Path())) run.written.push_back(entry.path().filename().string());
  return run;
}

struct Tool {
  const char* exe;
  const char* name;
  std::vector<std::string> validStart;  // arguments the tool takes, for help asked after them
};
const Tool kTools[] = {{ZAVO_BOT_EXE, "zavo-bot", {"--port", "5"}},
                       {ZAVO_ECHO_EXE, "zavo-transport-echo", {"--port", "5"}},
                       {ZAVO_ENC_TABLES_EXE, "zavo-enc-tables", {"out"}},
                       {ZAVO_TOKEN_KEYS_EXE, "zavo-token-keys", {"out"}}};

// --help and -h, alone or after other arguments: the usage on standard
// output, status 0, and nothing written (the cipher table tool used to write
// a file named --help).
TEST(ToolsUsage, HelpPrintsTheUsageAndDoesNothingElse) {
  for (const Tool& tool : kTools) {
    std::vector<std::string> after = tool.validStart;
    after.push_back("--help");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, after}) {
      SCOPED_TRACE(std::string(tool.name) + " " + args.front() + " ... " + args.back());
      const ToolRun run = RunTool(tool.exe, args);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out.rfind(std::string("usage: ") + tool.name + " ", 0), 0u) << run.out;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.written.empty()) << run.written.front();
    }
  }
}

// A mistake: what is wrong, then the usage, on standard error; status 2;
// nothing written.
TEST(ToolsUsage, MistakesAreNamedWithTheUsage) {
  struct Case {
    const char* exe;
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {ZAVO_ENC_TABLES_EXE, {"--out"}, "zavo-enc-tables: unknown option: --out"},
      {ZAVO_ENC_TABLES_EXE, {}, "zavo-enc-tables: one path is needed"},
      {ZAVO_TOKEN_KEYS_EXE, {"-x"}, "zavo-token-keys: unknown option: -x"},
      {ZAVO_BOT_EXE, {"--colour", "red"}, "zavo-bot: unknown option: --colour"},
      {ZAVO_BOT_EXE, {"--name", "Ann"}, "zavo-bot: --port is needed"},
      {ZAVO_ECHO_EXE, {"--port"}, "zavo-transport-echo: an option lacks its value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    const ToolRun run = RunTool(c.exe, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.problem + "\n\nusage: ", 0), 0u) << run.err;
    EXPECT_TRUE(run.written.empty()) << run.written.front();
  }
}

}  // namespace

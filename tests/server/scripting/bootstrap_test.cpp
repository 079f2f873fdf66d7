// The bootstrap script: the stripping rule, the stored scrambled form, which
// file a load uses (and what it does when one cannot be read or written), and
// the script global `x` compiling and running it in the live runtime.

#include "server/scripting/Bootstrap.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/CaptureStdout.h"
#include "server/ScratchDir.h"
#include "server/scripting/BootstrapKey.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"

namespace {

namespace fs = std::filesystem;

TEST(BootstrapStripping, PairsOfSpacesAndTabsGo) {
  struct Case {
    std::string source;
    std::string stripped;
  };
  const Case cases[] = {
      {"a  b", "ab"},
      {"a   b", "a b"},
      {"a    b", "ab"},
      {"a\tb", "ab"},
      {"a \t b", "a  b"},  // the spaces were not neighbours in the source
      {"'x  y'", "'xy'"},  // inside string literals too
      {"a\n  b\r\n", "a\nb\r\n"},
      {" ", " "},
      {"", ""},
      {"ab\0cd  e", "ab"},
      {"\xe9  \xff", "\xe9\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(js::StripBootstrap(c.source), c.stripped);
  }
  EXPECT_EQ(js::StripBootstrap(std::string("a \0  b", 6)), "a ");
}

TEST(BootstrapStripping, ScramblingIsExclusiveOrWithTheRepeatingKey) {
  const std::string text = "var a = 1;\n\xe9";
  const std::vector<char> stored = js::ScrambleBootstrap(text);
  ASSERT_EQ(stored.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(stored[i]),
              static_cast<unsigned char>(text[i]) ^ js::kBootstrapKey[i % 3]);
  EXPECT_EQ(js::UnscrambleBootstrap(stored), text);
  EXPECT_TRUE(js::ScrambleBootstrap("").empty());
}

// The shipped bootstrap survives its own stripping: ASCII only, and no line
// loses a space between two words.
TEST(BootstrapStripping, ShippedBootstrapIsSafeToStrip) {
  std::ifstream in(ZAVO_SOURCE_DIR "/server/scripting/bin/bt.js", std::ios::binary);
  const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(source.empty());
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const auto c = static_cast<unsigned char>(source[i]);
    ASSERT_LT(c, 0x80) << "byte " << i;
    ASSERT_NE(c, '\t') << "byte " << i;
    if (c == '\n') {
      lineStart = i + 1;
    } else if (c == ' ' && i + 1 < source.size() && source[i + 1] == ' ') {
      // Only indentation may hold runs of spaces, and it may only be even.
      const std::string before = source.substr(lineStart, i - lineStart);
      ASSERT_EQ(before.find_first_not_of(' '), std::string::npos) << "line at byte " << lineStart;
      const std::size_t run = source.find_first_not_of(' ', lineStart) - lineStart;
      ASSERT_EQ(run % 2, 0u) << "line at byte " << lineStart;
      i = lineStart + run - 1;
    }
  }
}

// Each test works in a directory of its own with a bin/ folder.
class BootstrapFiles : public zavo_test::ScriptTest {
 protected:
  BootstrapFiles() : previous_(fs::current_path()) {
    setenv("ZAVO_ERROR_PAUSE_MS", "0", 1);
    fs::create_directory(dir_.Path() / "bin");
    fs::current_path(dir_.Path());
    v8::Local<v8::Function> x = v8::Function::New(context, js::RunBootstrap).ToLocalChecked();
    context->Global()->Set(context, js::NewString(isolate, "x"), x).Check();
  }
  ~BootstrapFiles() override { fs::current_path(previous_); }

  void WriteSource(const std::string& text) { dir_.Write("bin/bt.js", text); }
  void WriteStored(const std::string& text) {
    const std::vector<char> bytes = js::ScrambleBootstrap(text);
    dir_.Write("bin/bt.dat", std::string(bytes.begin(), bytes.end()));
  }
  std::string Stored() {
    const std::string bytes = dir_.Read("bin/bt.dat");
    return js::UnscrambleBootstrap(std::vector<char>(bytes.begin(), bytes.end()));
  }
  // Runs `x()` from a script and returns what it printed.
  std::string CallX(const char* after = "") {
    zavo_test::CaptureStdout capture;
    Run(std::string("x();") + after);
    return capture.Text();
  }

  zavo_test::ScratchDir dir_;

 private:
  fs::path previous_;
};

TEST_F(BootstrapFiles, SourceIsStrippedStoredAndReturned) {
  const char source[] = "var a  = 'x\ty';\0ignored";
  WriteSource(std::string(source, sizeof source - 1));
  WriteStored("stale");
  EXPECT_EQ(js::LoadBootstrap(), "var a= 'xy';");
  EXPECT_EQ(Stored(), "var a= 'xy';");
  EXPECT_FALSE(fs::exists(dir_.Path() / "bin/bt.dat.tmp"));
}

TEST_F(BootstrapFiles, StoredFormRunsWithoutTheSource) {
  WriteSource("globalThis.fromSource = 1;");
  js::LoadBootstrap();
  fs::remove(dir_.Path() / "bin/bt.js");
  EXPECT_EQ(js::LoadBootstrap(), "globalThis.fromSource = 1;");

  // A source that cannot be read counts as missing.
  fs::create_directory(dir_.Path() / "bin/bt.js");
  EXPECT_EQ(js::LoadBootstrap(), "globalThis.fromSource = 1;");
}

TEST_F(BootstrapFiles, UnwritableStoreRunsTheSourceFromMemory) {
  fs::create_directories(dir_.Path() / "bin/bt.dat/blocker");  // bt.dat cannot be replaced
  WriteSource("globalThis.fromMemory = 7;");
  zavo_test::CaptureStdout capture;
  EXPECT_EQ(js::LoadBootstrap(), "globalThis.fromMemory = 7;");
  const std::string out = capture.Text();
  EXPECT_EQ(out.rfind("\033[31m[ERROR] \033[0mCan't store \"bin/bt.dat\"", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_FALSE(fs::exists(dir_.Path() / "bin/bt.dat.tmp"));
  EXPECT_EQ(Eval("x(); globalThis.fromMemory"), "7");
}

TEST_F(BootstrapFiles, EmptyStoreRunsAnEmptyScript) {
  WriteStored("");
  EXPECT_EQ(js::LoadBootstrap(), "");
  EXPECT_EQ(Eval("String(x())"), "undefined");
}

TEST_F(BootstrapFiles, XRunsTheScriptAsLatin1) {
  WriteSource("globalThis.latin = '\xe9';");
  EXPECT_EQ(CallX(), "");
  EXPECT_EQ(Eval("globalThis.latin === '\\u00e9'"), "true");
}

TEST_F(BootstrapFiles, XReportsAThrowAndReturns) {
  WriteSource("var first = 1;\nvar second = 2;\nthrow new Error('boom');\nglobalThis.neverReached = 1;\n");
  EXPECT_EQ(CallX("globalThis.afterX = 1;"), ":3: Error: boom\nthrow new Error('boom');\n");
  EXPECT_EQ(Eval("typeof globalThis.neverReached + ' ' + globalThis.afterX"), "undefined 1");
}

TEST_F(BootstrapFiles, XReportsASyntaxError) {
  WriteSource("var ok = 1;\nvar = ;\n");
  EXPECT_EQ(CallX(), ":2: SyntaxError: Unexpected token '='\nvar = ;\n");
}

TEST_F(BootstrapFiles, XReportsAnUnprintableThrow) {
  WriteSource("throw { toString() { throw new Error('no text'); } };");
  EXPECT_EQ(CallX(), ":1: <unprintable>\nthrow { toString() { throw new Error('no text'); } };\n");
  EXPECT_EQ(Eval("1 + 1"), "2");  // nothing left pending
}

}  // namespace

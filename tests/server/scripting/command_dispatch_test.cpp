// Chat commands: how a text is cut into the command name, the rest and its
// words, and where unknown commands go.

#include <algorithm>
#include <string>

#include "server/CaptureStdout.h"
#include "server/scripting/EventStore.h"
#include "server/scripting/EventsTestSupport.h"
#include "server/scripting/Modules.h"
#include "server/scripting/NativeCall.h"
#include "server/scripting/ScriptTestHost.h"

namespace {

// Each test registers recording handlers, dispatches a text as a chat command and compares what
// was logged. A handler made by `rec(tag)` appends its tag and its arguments as JSON to the script
// global `log`, and the player is a plain object that serialises as "p". The event store is
// reached through a shared `Get()`, so the destructor clears it to keep handlers out of the next
// test.
class CommandDispatchTest : public zavo_test::ScriptTest {
 protected:
  CommandDispatchTest() {
    zavo_test::InstallEventsModule(isolate, context);
    Run("globalThis.log = [];"
        "globalThis.rec = (tag) => (...a) => { log.push(tag + JSON.stringify(a)); };"
        "globalThis.player = {toJSON: () => 'p'};");
  }
  ~CommandDispatchTest() override { js::EventStore::Get().Clear(); }

  // The log is emptied first, so the result covers this dispatch alone; an empty string means that
  // no handler ran.
  std::string Dispatch(const std::u16string& text) {
    Run("log = [];");
    js::EventStore::Get().DispatchCommand(Run("player"), text);
    return Eval("log.join(' ')");
  }
};

TEST_F(CommandDispatchTest, TheTextIsCutIntoNameRestAndWords) {
  Run("ev.addCommand('hello', rec('hello')); ev.add('playerCommand', rec('unknown'));"
      "ev.addCommand({'': rec('empty')});");
  std::u16string many = u"hello";
  std::string words;
  // Builds 25 words, wa to wy, but expects only the first 20, up to wt, as separate arguments. The
  // rest of the text still carries all 25.
  for (int i = 1; i <= 25; ++i) {
    many += u" w" + std::u16string(1, static_cast<char16_t>(u'a' + i - 1));
    if (i <= 20) words += ",\"w" + std::string(1, static_cast<char>('a' + i - 1)) + "\"";
  }
  struct Case {
    std::u16string text;
    std::string reached;
  };
  // The first space ends the name, and each further space ends a word, so "hello  a" gives the
  // rest " a" and the words "" and "a". A single space at the very end adds no word, a tab does
  // not separate, and names are case-sensitive.
  const Case cases[] = {
      {u"hello", "hello[\"p\"]"},
      {u"hello ", "hello[\"p\"]"},
      {u"hello world", "hello[\"p\",\"world\",\"world\"]"},
      {u"hello a b ", "hello[\"p\",\"a b \",\"a\",\"b\"]"},
      {u"hello  a", "hello[\"p\",\" a\",\"\",\"a\"]"},
      {u"hello a  ", "hello[\"p\",\"a  \",\"a\",\"\"]"},
      {u"hello a\tb", "hello[\"p\",\"a\\tb\",\"a\\tb\"]"},
      {u"hello \u00e9\U0001F600", "hello[\"p\",\"\u00e9\U0001F600\",\"\u00e9\U0001F600\"]"},
      {u"Hello", "unknown[\"p\",\"Hello\"]"},
      {u"", "empty[\"p\"]"},
      {u" x", "empty[\"p\",\"x\",\"x\"]"},
      {many, "hello[\"p\",\"" + std::string("wa wb wc wd we wf wg wh wi wj wk wl wm wn wo wp wq wr ws wt wu wv ww wx wy") +
                 "\"" + words + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(Dispatch(c.text), c.reached);
  }
  // The long text must stay the last row, because the log holds only the latest dispatch. 22 is
  // the player, the rest and 20 words.
  EXPECT_EQ(Eval("JSON.parse(log[0].slice('hello'.length)).length"), "22");
}

TEST_F(CommandDispatchTest, UnknownCommandsWithoutListenersDoNothing) {
  zavo_test::CaptureStdout out;
  EXPECT_EQ(Dispatch(u"nobody here"), "");
  EXPECT_EQ(out.Text(), "");
}

TEST_F(CommandDispatchTest, AThrowingHandlerIsReportedAndTheNextGetsTheSameArguments) {
  Run("ev.addCommand('hello', () => { throw new Error('bad command'); }); ev.addCommand('hello', rec('second'));");
  zavo_test::CaptureStdout out;
  EXPECT_EQ(Dispatch(u"hello a"), "second[\"p\",\"a\",\"a\"]");
  const std::string report = out.Text();
  EXPECT_NE(report.find("Error: bad command"), std::string::npos);
  // The whole report is two lines, each ended by a newline.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2);
}

}  // namespace

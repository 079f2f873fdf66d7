// The map loader over small map files: what it creates, in which order, and
// what it prints for good and broken files.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/ScratchDir.h"
#include "server/world/MapLoader.h"

namespace {

using qor::MapVector;

// Records every creation as one line of text.
struct Recorder {
  std::vector<std::string> created;

  // Default stream formatting writes no trailing zeros, so {1.5, -2, 3} becomes "1.5,-2,3". The
  // expected strings in the tests depend on that form.
  static std::string Text(const MapVector& v) {
    std::ostringstream s;
    s << v.x << "," << v.y << "," << v.z;
    return s.str();
  }

  qor::MapCreators Creators() {
    qor::MapCreators c;
    // The callbacks capture this, so the Recorder must stay in place for as long as the returned
    // creators are in use. The heading goes in as the z of a vector to give the line the shape of
    // the others: heading 30 is recorded as "0,0,30".
    c.vehicle = [this](std::int32_t model, const MapVector& p, float heading) {
      created.push_back("vehicle " + std::to_string(model) + " " + Text(p) + " " + Text({0, 0, heading}));
    };
    c.object = [this](std::int32_t model, const MapVector& p, const MapVector& r) {
      created.push_back("object " + std::to_string(model) + " " + Text(p) + " " + Text(r));
    };
    c.pickup = [this](std::int32_t model, const MapVector& p, const MapVector& r, std::int32_t amount) {
      created.push_back("pickup " + std::to_string(model) + " " + Text(p) + " " + Text(r) + " " +
                        std::to_string(amount));
    };
    return c;
  }
};

// One entry as a map file writes it.
std::string Entry(const std::string& type, const std::string& hash, const std::string& extra = "") {
  // The hash is pasted in as a raw JSON token, so the caller decides its type: R"("5")" makes a
  // string and "5" a number. The extra text follows the Rotation member and has to bring its own
  // leading comma.
  return R"({"Type": ")" + type + R"(", "Hash": )" + hash +
         R"(, "Position": {"X": "1.5", "Y": "-2", "Z": "3"}, "Rotation": {"X": "10", "Y": "20", "Z": "30"})" + extra +
         "}";
}

// The entries are the raw value of MapObject, which lets a test pass an array, an object or broken
// text.
std::string MapFile(const std::string& entries) { return R"({"Map": {"Objects": {"MapObject": )" + entries + "}}}"; }

class MapLoaderTest : public ::testing::Test {
 protected:
  std::filesystem::path Folder() const { return dir_.Path() / "maps"; }
  void WriteMap(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(Folder());
    dir_.Write("maps/" + name, text);
  }
  // The returned text belongs to this one run, while recorder_ keeps adding up over several calls
  // until a test clears it.
  std::string Load() {
    std::ostringstream out;
    qor::LoadMaps(Folder(), recorder_.Creators(), out);
    return out.str();
  }

  zavo_test::ScratchDir dir_;
  Recorder recorder_;
};

TEST_F(MapLoaderTest, MissingFolderIsCreatedAndEmptyFolderPrintsNothing) {
  // The first run meets no folder and the second an empty one. Neither prints even the "Loading
  // maps:" heading.
  EXPECT_EQ(Load(), "");
  EXPECT_TRUE(std::filesystem::is_directory(Folder()));
  EXPECT_EQ(Load(), "");
  EXPECT_TRUE(recorder_.created.empty());
}

TEST_F(MapLoaderTest, EveryKindIsCreatedInEntryOrder) {
  // Six entries give three creations. "Tree", the entry without a Type and the lower-case
  // "vehicle" are passed over without an error, so kinds are matched by exact case. The hash text
  // "  42xyz" counts as 42: leading blanks and trailing letters are accepted.
  WriteMap("city.json",
           MapFile("[" + Entry("Vehicle", R"("418536135")") + "," + Entry("Prop", R"("-1294967296")") + "," +
                   Entry("Pickup", R"("  42xyz")", R"(, "Amount": "100")") + "," + Entry("Tree", R"("7")") + "," +
                   R"({"Hash": "8"})" + "," + Entry("vehicle", R"("9")") + "]"));
  EXPECT_EQ(Load(), "Loading maps:\n\t\"city.json\" loaded\n");
  const std::vector<std::string> expected = {
      "vehicle 418536135 1.5,-2,3 0,0,30",  // a vehicle takes only the heading
      "object -1294967296 1.5,-2,3 10,20,30",
      "pickup 42 1.5,-2,3 10,20,30 100",
  };
  EXPECT_EQ(recorder_.created, expected);
}

TEST_F(MapLoaderTest, EntriesOfAnObjectFollowTheirMemberNames) {
  // The file lists b before a, yet hash 1 under a is created first, so the member names and not
  // the file order decide.
  WriteMap("named.json", MapFile(R"({"b": )" + Entry("Prop", R"("2")") + R"(, "a": )" + Entry("Prop", R"("1")") + "}"));
  EXPECT_EQ(Load(), "Loading maps:\n\t\"named.json\" loaded\n");
  ASSERT_EQ(recorder_.created.size(), 2u);
  EXPECT_EQ(recorder_.created[0].substr(0, 8), "object 1");
  EXPECT_EQ(recorder_.created[1].substr(0, 8), "object 2");
}

TEST_F(MapLoaderTest, ABadValueStopsTheFileAndKeepsWhatWasCreated) {
  // The "loaded" line follows the error even for a file that failed.
  const std::string error = "Loading maps:\nError: can't parse the map.\n\t\"m.json\" loaded\n";
  struct Case {
    const char* name;
    std::string file;
    // Counts the creations made before the bad entry. In the first case hash "1" is created, "abc"
    // fails and "3" is not reached, which gives 1.
    int created;
  } cases[] = {
      {"hash text without a number", MapFile("[" + Entry("Prop", R"("1")") + "," + Entry("Prop", R"("abc")") + "," +
                                             Entry("Prop", R"("3")") + "]"),
       1},
      {"hash as a JSON number", MapFile("[" + Entry("Prop", "5") + "," + Entry("Prop", R"("6")") + "]"), 0},
      {"hash above the signed 32-bit range", MapFile("[" + Entry("Vehicle", R"("3000000000")") + "]"), 0},
      {"pickup without an amount", MapFile("[" + Entry("Pickup", R"("1")") + "]"), 0},
      {"coordinate that is no number", MapFile(R"([{"Type": "Prop", "Hash": "1", "Position": {"X": "x"}}])"), 0},
      {"coordinate out of the float range",
       MapFile(R"([{"Type": "Prop", "Hash": "1", "Position": {"X": "1e60", "Y": "0", "Z": "0"}}])"), 0},
      {"position of the wrong type", MapFile(R"([{"Type": "Prop", "Hash": "1", "Position": [1, 2, 3]}])"), 0},
      {"entry that is not an object", MapFile("[" + Entry("Prop", R"("1")") + R"(, 17])"), 1},
      {"map member that is not an object", R"({"Map": "none"})", 0},
      {"not JSON", "{\"Map\": ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder and one file name. Without the clear, the creation from the
    // first case would be counted in the later ones.
    recorder_.created.clear();
    WriteMap("m.json", c.file);
    EXPECT_EQ(Load(), error);
    EXPECT_EQ(recorder_.created.size(), static_cast<std::size_t>(c.created));
  }
}

TEST_F(MapLoaderTest, DocumentsWithoutEntriesLoadQuietly) {
  // A missing Map, a missing Objects and an empty list are no errors. The heading is printed here,
  // unlike for an empty folder, because there is a file to load.
  for (const char* text : {"{}", R"({"Map": {}})", R"({"Map": {"Objects": {"MapObject": []}}})"}) {
    SCOPED_TRACE(text);
    WriteMap("empty.json", text);
    EXPECT_EQ(Load(), "Loading maps:\n\t\"empty.json\" loaded\n");
  }
  EXPECT_TRUE(recorder_.created.empty());
}

TEST_F(MapLoaderTest, ABrokenFileDoesNotStopTheOthers) {
  WriteMap("bad.json", "not json");
  WriteMap("good.json", MapFile("[" + Entry("Prop", R"("1")") + "]"));
  const std::string out = Load();
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The two lines below are searched for because the test does not fix which file comes
  // first.
  EXPECT_EQ(out.rfind("Loading maps:\n", 0), 0u);
  EXPECT_NE(out.find("Error: can't parse the map.\n\t\"bad.json\" loaded\n"), std::string::npos);
  EXPECT_NE(out.find("\t\"good.json\" loaded\n"), std::string::npos);
  EXPECT_EQ(recorder_.created.size(), 1u);
}

TEST_F(MapLoaderTest, AKindThisBuildCannotCreateStopsTheFile) {
  WriteMap("v.json", MapFile("[" + Entry("Vehicle", R"("1")") + "]"));
  std::ostringstream out;
  // The entry itself is valid, but default-made creators have nothing to call for a vehicle. That
  // ends in the same message as a parse error.
  qor::LoadMaps(Folder(), qor::MapCreators{}, out);
  EXPECT_EQ(out.str(), "Loading maps:\nError: can't parse the map.\n\t\"v.json\" loaded\n");
}

}  // namespace

// Scheme links and the page's download requests: which task they add and which download they
// post, recorded by a stand-in for the logic window.
#include "logic/task_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "protocol/server_records.h"

namespace {

// One posted command with its record already decoded, so a test can compare fields instead of
// bytes.
struct Posted {
  uint32_t command;
  GameDownloadRecord record;
};

// Entries of tasks and listed belong together by index. The tests make a new target per case, so
// the counts start at zero.
class RecordingTarget : public TaskRequestTarget {
 public:
  std::vector<DlFileInfo> tasks;
  std::vector<bool> listed;
  std::vector<Posted> posts;

  void AddTask(const DlFileInfo& record, bool isListed) override {
    tasks.push_back(record);
    listed.push_back(isListed);
  }
  // Decodes the data during the call and keeps the result, so nothing depends on the caller's
  // buffer afterwards.
  void PostCommand(uint32_t commandId, const void* data, int length) override {
    // What the download channel reads: one length-prefixed buffer holding the record.
    PacketReader reader(data, static_cast<uint32_t>(length));
    ByteVector flat;
    reader.ReadBuffer(flat);
    // Bytes left behind the record would mean that the length prefix and the posted length
    // disagree.
    EXPECT_EQ(reader.remaining, 0u);
    Posted p{commandId, {}};
    p.record.Deserialize(flat);
    posts.push_back(p);
  }
};

// Builds a scheme link from its plain text: an address, a blank and the descriptor, in Base64
// without line breaks.
std::string Link(const std::string& plain, const char* prefix = "PELMARMORVANE://") {
  return prefix + Base64Encode(plain.data(), plain.size(), kBase64NoLineBreaks);
}

// 32 hex digits, the form an MD5 must have to be passed on with a download.
const char kMd5[] = "0123456789abcdef0123456789abcdef";

TEST(SchemeLinkRequest, ALinkAddsAWebTaskAndPostsItsDownload) {
  // The game name is one UTF-8 character written as three percent-encoded bytes.
  const std::string descriptor =
      "x?dlgameid=27&dlpkgname=com.pelmar.game&dlgamename=%E6%B8%B8&md5=" + std::string(kMd5);
  const struct {
    const char* name;
    std::string text;
    const char* address;
    std::string descriptor;
  } cases[] = {
      {"plain", Link("http://127.0.0.1/g.apk " + descriptor), "http://127.0.0.1/g.apk", descriptor},
      {"quoted, lower-case prefix",
       "\"" + Link("http://127.0.0.1/g.apk " + descriptor, "pelmarmorvane://") + "\"",
       "http://127.0.0.1/g.apk", descriptor},
      {"several blanks split at the first",
       Link("ftp://127.0.0.1/a b " + descriptor + " tail"), "ftp://127.0.0.1/a",
       "b " + descriptor + " tail"},
      {"no blank: the descriptor alone", Link(descriptor), "", descriptor},
      {"read up to a first NUL",
       Link(std::string("http://127.0.0.1/g.apk ") + descriptor + std::string("\0junk", 5)),
       "http://127.0.0.1/g.apk", descriptor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    ASSERT_TRUE(HandleProtocolUrl(target, c.text));
    ASSERT_EQ(target.tasks.size(), 1u);
    const DlFileInfo& task = target.tasks[0];
    EXPECT_TRUE(target.listed[0]);
    EXPECT_EQ(task.kind, kDlKindGame);
    // The task keeps the descriptor as its url; the real address goes out with the posted download
    // alone.
    EXPECT_EQ(task.url, c.descriptor);
    EXPECT_EQ(task.sourceTag, "commWeb");
    ASSERT_EQ(target.posts.size(), 1u);
    const Posted& post = target.posts[0];
    EXPECT_EQ(post.command, static_cast<uint32_t>(CMD_STARTDL));
    EXPECT_EQ(post.record.kind, static_cast<uint32_t>(kDlKindSchemeLink));
    EXPECT_EQ(post.record.url, c.address);
    // The descriptor that starts with "b " is left out here, so its fields are not checked.
    if (c.descriptor.rfind("x?", 0) == 0) {
      EXPECT_EQ(task.gameId, 27);
      EXPECT_EQ(task.packageName, "com.pelmar.game");
      EXPECT_EQ(post.record.packageName, "com.pelmar.game");
      // The descriptor's MD5 goes with the task and with the download, so both are checked.
      EXPECT_EQ(task.md5, kMd5);
      EXPECT_EQ(post.record.md5, kMd5);
    }
  }
}

TEST(SchemeLinkRequest, TextsThatAreNoLinkOrDoNotDecodeAddNothing) {
  // A prefix may stand at position 1, behind a quote, but not at position 2. The last row passes
  // its length of 24 (one NUL, 17 for the address, a blank and 5 more), because a string built
  // from a plain literal would end at the NUL.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"prefix at position 2", "  " + Link("http://127.0.0.1/g.apk x?dlgameid=1")},
      {"other scheme", "http://127.0.0.1/"},
      {"nothing after the prefix", "PELMARMORVANE://"},
      {"bad padding", "PELMARMORVANE://QUJDR=="},
      {"only characters outside the alphabet", "PELMARMORVANE://!!!!"},
      {"decodes to a NUL first", Link(std::string("\0http://127.0.0.1/ x?a=1", 24))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target;
    EXPECT_FALSE(HandleProtocolUrl(target, c.text));
    // A refused link must leave neither half behind: a task without its download would be as wrong
    // as the reverse.
    EXPECT_TRUE(target.tasks.empty());
    EXPECT_TRUE(target.posts.empty());
  }
}

TEST(SchemeLinkRequest, WebTaskNamesItselfAfterTheGameWithoutAPackageName) {
  RecordingTarget target;
  AddWebTask(target, "x?dlgamename=Caf%C3%A9&dlgameid=5");
  ASSERT_EQ(target.tasks.size(), 1u);
  // The name is percent-decoded and converted from UTF-8 to the system code page.
  std::string expected = "Caf\xC3\xA9";
  // The expected text goes through the same conversion, so the test holds under whatever code page
  // the system uses.
  Utf8ToAnsi(expected);
  EXPECT_EQ(target.tasks[0].gameName, expected);
  // The descriptor has no dlpkgname, so the game name stands in for it.
  EXPECT_EQ(target.tasks[0].packageName, expected);
}

TEST(SchemeLinkRequest, AMd5ThatIsNotThirtyTwoHexDigitsDoesNotGoWithTheDownload) {
  // One is too short, one has 32 characters but ends in "g", and one is empty. The download is
  // still posted, with an empty MD5.
  const char* md5s[] = {"abc", "0123456789abcdef0123456789abcdeg", ""};
  for (const char* md5 : md5s) {
    SCOPED_TRACE(md5);
    RecordingTarget target;
    PostSchemeDownload(target, "com.pelmar.game", "http://127.0.0.1/g.apk", md5);
    ASSERT_EQ(target.posts.size(), 1u);
    EXPECT_EQ(target.posts[0].record.md5, "");
    EXPECT_EQ(target.posts[0].record.packageName, "com.pelmar.game");
  }
}

TEST(PageDownloadRequest, AppendGameIdQuery) {
  // The id is joined with "?" when the address has no query yet and with "&" when it has one. Id 0
  // also adds urltype=hall, and a negative id keeps its sign.
  const struct {
    const char* address;
    int id;
    const char* expected;
  } cases[] = {
      {"", 27, "?dlgameid=27"},
      {"http://h/p", 27, "http://h/p?dlgameid=27"},
      {"http://h/p?a=1", 27, "http://h/p?a=1&dlgameid=27"},
      {"http://h/p", 0, "http://h/p?dlgameid=0&urltype=hall"},
      {"?x=1", -3, "?x=1&dlgameid=-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(AppendGameIdQuery(c.address, c.id), c.expected);
  }
}

// Id 0 stands for the hall and 27 for a game. The id comes back as the return value.
TEST(PageDownloadRequest, AddHallOrGameTaskMakesAGameOrAHallTask) {
  const struct {
    int id;
    int32_t kind;
  } cases[] = {{27, kDlKindGame}, {0, kDlKindHall}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    RecordingTarget target;
    EXPECT_EQ(AddHallOrGameTask(target, c.id, "?dlgamename=%41b", "store"), c.id);
    ASSERT_EQ(target.tasks.size(), 1u);
    EXPECT_TRUE(target.listed[0]);
    EXPECT_EQ(target.tasks[0].kind, c.kind);
    EXPECT_EQ(target.tasks[0].gameId, c.id);
    EXPECT_EQ(target.tasks[0].sourceTag, "store");
    EXPECT_EQ(target.tasks[0].gameName, "%41b");  // the page's name is taken as it comes
    // Unlike a scheme link, this call adds the task without posting a download.
    EXPECT_TRUE(target.posts.empty());
  }
}

}  // namespace

// The hall link's rules in-process: command-line words and pipe names, the hand-off frame, and
// the hall's messages as the main window's thread takes them, with a live pipe to the stand-in
// hall to see what the program sends.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hall_link.h"
#include "app/startup.h"
#include "protocol/server/pc2svr.h"
#include "tests/tools/hall-stub/stand_in_hall.h"

namespace {

// The three words are looked for independently, so one line can set several of them, and letters
// directly before or after a word don't hide it.
TEST(StartWords, AreFoundAsSubstringsCaseSensitively) {
  const struct {
    const wchar_t* line;
    bool regserver, runasadmin, silence;
  } cases[] = {
      {L"", false, false, false},
      {L"regserver", true, false, false},
      {L"xrunasadminx silence", false, true, true},
      {L"PELMARMORVANE://silencexyz", false, false, true},
      {L"Regserver RUNASADMIN Silence", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    const StartWords words = FindStartWords(c.line);
    EXPECT_EQ(words.regserver, c.regserver);
    EXPECT_EQ(words.runasadmin, c.runasadmin);
    EXPECT_EQ(words.silence, c.silence);
  }
}

// A line of ten characters or fewer names no pipe even if the word is there, as PROCPARA=a shows.
// In a longer line the name runs to the first blank or the end, and may be empty.
TEST(HallLink, ThePipeNameFollowsTheWordUpToTheFirstBlank) {
  const struct {
    const wchar_t* line;
    bool link;
    const wchar_t* name;
  } cases[] = {
      {L"PROCPARA=hall_1 silence more", true, L"hall_1"},
      {L"a b PROCPARA=hall_2", true, L"hall_2"},
      {L"some words PROCPARA=", true, L""},  // an empty name is still passed on
      {L"PROCPARA=a", false, L""},           // 10 characters
      {L"PROCPARA=", false, L""},
      {L"procpara=hall_3 silence", false, L""},
      {L"long enough PROCPARA", false, L""},  // nothing after the word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    // Starting from a text no case expects shows that the name is cleared even when the line is
    // refused.
    std::wstring name = L"unset";
    EXPECT_EQ(PipeNameFromCommandLine(c.line, name), c.link);
    EXPECT_EQ(name, c.name);
  }
}

TEST(HandOff, TheFrameFitsTheListenersBufferOrGoesAsTheHeaderAlone) {
  const ByteVector frame = BuildHandOffFrame("ab");
  // The header takes 17 bytes, and the four after the first hold the whole frame's length, high
  // byte first. Then come two bytes with the text's length and the text, so here 17 + 2 + 2 = 21.
  const ByteVector expected = {0xFE, 0, 0, 0, 21, 0, 0, 0x03, 0xED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'};
  EXPECT_EQ(frame, expected);
  // The largest text that fits gives 17 + 2 + 8173 = 8192 bytes. One character more drops the text
  // altogether, and the length field then says 17.
  EXPECT_EQ(BuildHandOffFrame(std::string(8173, 'x')).size(), 8192u);
  const ByteVector alone = BuildHandOffFrame(std::string(8174, 'x'));
  ASSERT_EQ(alone.size(), 17u);
  const ByteVector header = {0xFE, 0, 0, 0, 17, 0, 0, 0x03, 0xED, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(alone, header);
}

// Writes each call down as text, so a test can compare the calls, their arguments and their order
// in one step.
class RecordingSink : public HallWindowSink {
 public:
  void ShowWithOwnedDialogs() override { calls.push_back(L"show"); }
  void HideWithOwnedDialogs() override { calls.push_back(L"hide"); }
  void BringToFront() override { calls.push_back(L"front"); }
  void SetPageState(int page, bool force) override {
    calls.push_back(L"page " + std::to_wstring(page) + (force ? L" forced" : L""));
  }
  void StartTask(int32_t gameId, const std::wstring& parameter, const std::wstring& source) override {
    calls.push_back(L"task " + std::to_wstring(gameId) + L" " + parameter + L" " + source);
  }
  std::vector<std::wstring> calls;
};

HallMessage Message(int32_t command, const std::vector<uint8_t>& data = {}) {
  HallMessage message;
  message.command = command;
  message.data = data;
  return message;
}

// Builds a start-task message. Passing false leaves off the closing zero, to check that reading
// stops at the end of the data.
HallMessage Text(const std::string& text, bool terminated = true) {
  std::vector<uint8_t> data(text.begin(), text.end());
  if (terminated) data.push_back(0);
  return Message(kHallMsgStartTask, data);
}

// Copies the number in the machine's own byte order, as four bytes.
HallMessage Int(int32_t command, int32_t value) {
  std::vector<uint8_t> data(4);
  std::memcpy(data.data(), &value, 4);
  return Message(command, data);
}

// A boss key message without data acts like 0 and hides the window, and values other than 0 and 1
// do nothing. A task is split at the bars with empty parts dropped, so a double bar acts as one.
// It needs the exact word, an id and a parameter; later parts are ignored, an id without digits
// becomes 0, and the page is switched before the task starts.
TEST(HallLink, MessagesActOnTheWindow) {
  const struct {
    const char* name;
    HallMessage message;
    std::vector<std::wstring> calls;
  } cases[] = {
      {"boss key 1", Int(kHallMsgBossKey, 1), {L"show"}},
      {"boss key 0", Int(kHallMsgBossKey, 0), {L"hide"}},
      {"boss key 2", Int(kHallMsgBossKey, 2), {}},
      {"boss key without data", Message(kHallMsgBossKey), {L"hide"}},
      {"to the front", Message(kHallMsgHello), {L"front"}},
      {"a task", Text("-starttask|1234|p"), {L"page 2 forced", L"task 1234 p hallWeb"}},
      {"double bars", Text("-starttask||1234|p|more"), {L"page 2 forced", L"task 1234 p hallWeb"}},
      {"no digits", Text("-starttask| x|p"), {L"page 2 forced", L"task 0 p hallWeb"}},
      {"one part", Text("-starttask"), {}},
      {"only the id", Text("-starttask|1234"), {}},
      {"other capitals", Text("-StartTask|1234|p"), {}},
      {"bars only", Text("||"), {}},
      {"text up to its data's end", Text("-starttask|7|q", false), {L"page 2 forced", L"task 7 q hallWeb"}},
      {"text up to its zero", Text(std::string("-starttask|8|r\0|9|s", 20)), {L"page 2 forced", L"task 8 r hallWeb"}},
      {"unknown", Message(99, {1}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    HandleHallMessage(c.message, sink);
    EXPECT_EQ(sink.calls, c.calls);
  }
  RecordingSink sink;
  // Set to true first so that the message's effect shows. It changes only this flag and calls
  // nothing on the window.
  g_bEndLinkOnHide = true;
  HandleHallMessage(Message(kHallMsgKeepLink), sink);
  EXPECT_FALSE(g_bEndLinkOnHide);
  EXPECT_TRUE(sink.calls.empty());
}

// The account number and the pending raise, against the stand-in hall (the pipe library beside
// this test program).
TEST(HallLink, TheAccountNumberSendsAPendingRaiseOnce) {
  TempFolder folder;
  halltest::StandInHall hall(folder, PM_HALL_STUB, "wait 9\n");
  InitPipe(L"PROCPARA=" + std::wstring(hall.pipe().begin(), hall.pipe().end()) + L" silence");
  // Connecting sends message 10 without data by itself; seeing it in the log means the link is up
  // before the steps begin.
  ASSERT_TRUE(hall.WaitForLine("recv 10 0")) << hall.Log();
  RecordingSink sink;
  // The account number is global, so it is cleared here and again at the end to keep other tests
  // apart.
  SetAccountNumber(0);

  // The steps build on each other. Three bytes are too few for a number, so the raise stays
  // pending; 0 drops the raise without sending it; 55 is stored with nothing to send; 77 is stored
  // and sends the raise.
  const struct {
    const char* name;
    bool pending;
    HallMessage message;
    uint32_t account;
    bool pendingAfter;
  } steps[] = {
      {"a short number while pending", true, Message(kHallMsgAccount, {1, 2, 3}), 0, true},
      {"0 while pending", true, Int(kHallMsgAccount, 0), 0, false},
      {"a number without a raise pending", false, Int(kHallMsgAccount, 55), 55, false},
      {"a number while pending", true, Int(kHallMsgAccount, 77), 77, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    g_bSendToTopPending = s.pending;
    HandleHallMessage(s.message, sink);
    EXPECT_EQ(GetAccountNumber(), s.account);
    EXPECT_EQ(g_bSendToTopPending, s.pendingAfter);
  }
  // Shown once the number is known: the raise goes at once.
  RaiseThroughHall();
  EXPECT_FALSE(g_bSendToTopPending);
  // Sent last as a marker: a pipe keeps its order, so once command 9 is in the log, all raises
  // sent before it are there too.
  SendPipeCommand(kHallMsgHidden);
  ASSERT_TRUE(hall.WaitForLine("recv 9 0")) << hall.Log();
  ReleasePipe();
  EXPECT_FALSE(SendPipeCommand(kHallMsgHidden)) << "no link after the release";

  std::vector<std::string> raises;
  for (const std::string& line : hall.Lines())
    if (line.rfind("recv 8", 0) == 0) raises.push_back(line);
  // One raise comes from the step with 77 and one from RaiseThroughHall. A third line would mean
  // that 0 or 55 had sent one as well.
  EXPECT_EQ(raises, (std::vector<std::string>{"recv 8 4 77", "recv 8 4 77"}));
  SetAccountNumber(0);
}

TEST(HallLink, WithoutALinkNothingIsSent) {
  InitPipe(L"no pipe named here");
  EXPECT_FALSE(SendPipeCommand(kHallMsgHello));
  EXPECT_FALSE(SendAppToTop(5));
  // Nothing listens under this fresh name, so the connect fails, unlike the first case, where the
  // line names no pipe at all.
  const std::string nobody = halltest::UniquePipeName();
  InitPipe(L"PROCPARA=" + std::wstring(nobody.begin(), nobody.end()));
  EXPECT_FALSE(SendPipeCommand(kHallMsgHello)) << "a failed connect leaves no link";
}

}  // namespace

#include "phone/phone_session_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/command_ids.h"
#include "foundation/context/app_context.h"
#include "foundation/context/phone_data_model.h"
#include "foundation/context/tests/context_bus.h"
#include "foundation/tests/recording_window.h"
#include "foundation/tests/temp_folder.h"
#include "foundation/window_messages.h"

namespace {

TEST(PhonePageId, BelowTheBaseTheFullIdFromItTheLowHalvesDifference) {
  struct Row {
    const char* what;
    int64_t gameId;
    uint64_t base;
    const wchar_t* text;
  };
  // An id below the base is written in full. Otherwise only the low 32 bits are subtracted, as
  // signed numbers: 0x200000005 against 0x100000010 gives 5 - 16 = -11. With the base 0x100000000
  // the result is 5, although the full difference is 4294967301.
  const Row rows[] = {
      {"above the base", 1005, 1000, L"5"},
      {"at the base", 1000, 1000, L"0"},
      {"below the base", 999, 1000, L"999"},
      {"only the low halves count", 0x200000005ll, 0x100000000ull, L"5"},
      {"low halves below the base's, id above it", 0x200000005ll, 0x100000010ull, L"-11"},
      {"high half below the base's", 0x100000007ll, 0x200000000ull, L"4294967303"},
      {"the shipped base", (2ll << 32) + 42, 2ull << 32, L"42"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(PhonePageIdText(row.gameId, row.base), row.text);
  }
}

TEST(PhoneSessionActionIds, TheFirstIsZeroAndEachStepGetsItsOwn) {
  PhoneSessionState state;
  EXPECT_EQ(state.NextActionId(), 0);
  EXPECT_EQ(state.NextActionId(), 1);

  // Each thread fills a list of its own, so the counter is the only thing they share. The lists
  // are not resized while the threads run, which keeps the references to them valid.
  std::vector<std::vector<int32_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& ids : taken) {
    threads.emplace_back([&state, &ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(state.NextActionId());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<int32_t> distinct;
  for (const auto& ids : taken) distinct.insert(ids.begin(), ids.end());
  // Four threads with 2000 steps each make 8000 ids, and 0 and 1 were taken before. 8000 distinct
  // values between 2 and 8001 leave no room for a gap or a repeat.
  EXPECT_EQ(distinct.size(), 8000u);
  EXPECT_EQ(*distinct.begin(), 2);
  EXPECT_EQ(*distinct.rbegin(), 8001);
}

TGameInfo Game(int64_t id, const char* pkg) {
  TGameInfo game;
  game.gameId = id;
  game.pkgName = pkg;
  return game;
}

// The number decides the page's status text: above 0 gives "9", and 0 gives "0".
TGameBrief Brief(int64_t id, const char* pkg, int32_t number, const char* name = "game") {
  TGameBrief brief;
  brief.gameId = id;
  brief.pkgName = pkg;
  brief.number = number;
  brief.gameName = name;
  return brief;
}

// Keeps the order of the list, since the tests also check where a game was put.
std::vector<int64_t> Ids(PhoneDataModel& model) {
  std::vector<int64_t> ids;
  for (const TGameInfo& g : model.GetGames()) ids.push_back(g.gameId);
  return ids;
}

// A page list command as the main window got it, its record taken over and freed.
struct PagePost {
  UINT message;
  LPARAM lParam;
  PageCmdArgs page;
};

// The session's notices as the phone codec raises them, seen by the recording main window.
class PhoneGameNoticeTest : public ::testing::Test {
 protected:
  // Posted behind the notices: once the window has it, it has every notice posted before.
  static constexpr UINT kMarker = WM_APP + 1;

  void SetUp() override {
    context.reset(new AppContext(nullptr, folder.path()));
    model.reset(new PhoneDataModel(folder.path()));
    context->SetPhoneDataModel(model.get());
    StartRspInfo start;
    // A small base makes the page ids easy to read: game 1005 is shown as "5", and game 17, below
    // the base, as "17".
    start.gameIdBase = 1000;
    context->SetStartRsp(start);
    // This pointer is process-wide and is what lets the notices through. The state object itself
    // belongs to the fixture, so no test sees another's flags or counter.
    SetLogicWindowContext(context.get());
    state.mainWindow = windows.Window();
  }
  // Runs before the members are destroyed, so the pointer never outlives the context.
  void TearDown() override { SetLogicWindowContext(nullptr); }

  // Called while the fixture is still being built, to initialise `windows`. The callback therefore
  // uses only the mutex and the page list, which are declared before the window and so are built
  // earlier and destroyed later.
  static wintest::RecordingWindows::Options MainWindowOptions(PhoneGameNoticeTest* self) {
    wintest::RecordingWindows::Options options;
    options.names = {L"main"};
    options.messages = {WM_MAIN_PAGE_CMD_APPEND, WM_MAIN_PAGE_CMD_UPDATE, WM_MAIN_PAGE_CMD_DELETE,
                        kMarker};
    options.onCall = [self](wintest::WindowCall& call) {
      // The marker carries no record, its wParam being 0, so it has to be sorted out before the
      // cast and the delete.
      if (call.message == kMarker) return;
      PageCmdArgs* args = reinterpret_cast<PageCmdArgs*>(call.wParam);
      std::lock_guard<std::mutex> guard(self->pagesMutex);
      // Whoever receives the message owns the record in wParam. It is copied first and then
      // deleted, so the tests can look at the copy at any time.
      self->pages.push_back(PagePost{call.message, call.lParam, *args});
      delete args;
    };
    return options;
  }

  // The page commands posted since the last call.
  std::vector<PagePost> Posted() {
    const size_t before = windows.Calls().size();
    PostMessageW(windows.Window(), kMarker, 0, 0);
    EXPECT_TRUE(windows.WaitForCalls(before + 1));
    std::lock_guard<std::mutex> guard(pagesMutex);
    std::vector<PagePost> out;
    // The swap leaves the shared list empty, so the next call does not return these commands
    // again.
    out.swap(pages);
    return out;
  }

  TempFolder folder;
  std::mutex pagesMutex;
  std::vector<PagePost> pages;
  wintest::RecordingWindows windows{MainWindowOptions(this)};
  std::unique_ptr<AppContext> context;
  std::unique_ptr<PhoneDataModel> model;
  PhoneSessionState state;
};

TEST_F(PhoneGameNoticeTest, AddedAndRemovedGamesReachThePageAndTheList) {
  struct Row {
    const char* what;
    std::vector<TGameInfo> before;
    bool added;          // else removed
    TGameBrief brief;    // added: the notice; removed: its id
    UINT message;        // 0: nothing posted
    const wchar_t* pageId;
    const wchar_t* status;
    std::vector<int64_t> after;
  };
  // A known package with another id keeps the stored id 1001, while the page is told of the new
  // one as "9". A removal takes out one entry, so of two games with id 1005 one stays. The last
  // row shows that the removal compares all 64 bits of the id.
  const Row rows[] = {
      {"a new game, number above 0", {}, true, Brief(1005, "com.a", 3), WM_MAIN_PAGE_CMD_APPEND,
       L"5", L"9", {1005}},
      {"a new game, number 0", {}, true, Brief(1005, "com.a", 0), WM_MAIN_PAGE_CMD_APPEND, L"5",
       L"0", {1005}},
      {"a new game goes in front", {Game(1001, "com.b"), Game(1002, "com.c")}, true,
       Brief(1007, "com.a", 1), WM_MAIN_PAGE_CMD_APPEND, L"7", L"9", {1007, 1001, 1002}},
      {"a known id", {Game(1001, "com.b"), Game(1005, "com.old")}, true, Brief(1005, "com.a", 2),
       WM_MAIN_PAGE_CMD_UPDATE, L"5", L"9", {1001, 1005}},
      {"a known package with another id", {Game(1001, "com.a")}, true, Brief(1009, "com.a", 0),
       WM_MAIN_PAGE_CMD_UPDATE, L"9", L"0", {1001}},
      {"a new game below the base", {}, true, Brief(17, "com.a", 1), WM_MAIN_PAGE_CMD_APPEND,
       L"17", L"9", {17}},
      {"a removed game", {Game(1001, "com.b"), Game(1005, "com.a"), Game(1005, "com.a")}, false,
       Brief(1005, "", 0), WM_MAIN_PAGE_CMD_DELETE, L"5", L"", {1001, 1005}},
      {"a removed game below the base", {Game(3, "com.b")}, false, Brief(3, "", 0),
       WM_MAIN_PAGE_CMD_DELETE, L"3", L"", {}},
      {"a removed game the list does not hold", {Game(1001, "com.b")}, false, Brief(1005, "", 0),
       0, L"", L"", {1001}},
      {"a removed game whose high half differs", {Game(1005 + (1ll << 32), "com.b")}, false,
       Brief(1005, "", 0), 0, L"", L"", {1005 + (1ll << 32)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Also empties the recorded pages, so the count of one below belongs to this row alone.
    Posted();  // forget the rows before
    model->ClearGames();
    for (const TGameInfo& g : row.before) model->AddGame(g);
    if (row.added) {
      state.onPhoneGameAdded(row.brief);
    } else {
      // The removal notice brings the id as two 32-bit halves, the low one first. The cast to
      // unsigned before the shift keeps a sign bit from being drawn into the high half.
      state.onPhoneGameRemoved(static_cast<uint32_t>(row.brief.gameId),
                               static_cast<uint32_t>(static_cast<uint64_t>(row.brief.gameId) >> 32));
    }
    const std::vector<PagePost> posted = Posted();
    EXPECT_EQ(Ids(*model), row.after);
    if (row.message == 0) {
      EXPECT_TRUE(posted.empty());
      continue;
    }
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].message, row.message);
    EXPECT_EQ(posted[0].page.a1, row.pageId);
    EXPECT_EQ(posted[0].page.a2, row.status);
    EXPECT_EQ(posted[0].page.a3, L"");
    EXPECT_EQ(posted[0].lParam, 0);
  }
}

TEST_F(PhoneGameNoticeTest, ANewGameIsStoredWithItsNumberPackageStateAndConvertedName) {
  // "游戏" in UTF-8 from the phone; the list keeps texts in the ANSI code page (936 in the tests).
  state.onPhoneGameAdded(Brief(1005, "com.a", 3, "\xe6\xb8\xb8\xe6\x88\x8f"));
  TGameInfo stored;
  ASSERT_TRUE(model->FindGame(1005, stored));
  EXPECT_EQ(stored.gameName, "\xd3\xce\xcf\xb7");
  // The notice's number is stored in number6, while the state is 2 whatever the number.
  EXPECT_EQ(stored.number6, 3);
  EXPECT_EQ(stored.pkgName, "com.a");
  EXPECT_EQ(stored.state, 2);
}

TEST_F(PhoneGameNoticeTest, NoticesBeforeTheLogicWindowExistsAreDropped) {
  // Game 1005 is in the list and would be removed if the notice got through, so the unchanged list
  // shows that both kinds are dropped.
  SetLogicWindowContext(nullptr);
  model->AddGame(Game(1005, "com.a"));
  state.onPhoneGameAdded(Brief(1006, "com.b", 1));
  state.onPhoneGameRemoved(1005, 0);
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(Ids(*model), std::vector<int64_t>{1005});
}

TEST_F(PhoneGameNoticeTest, WithoutAMainWindowTheListStillChanges) {
  // The page records are freed by the posting helper when there is no window to take them.
  state.mainWindow = nullptr;
  state.onPhoneGameAdded(Brief(1006, "com.b", 1));
  EXPECT_EQ(Ids(*model), std::vector<int64_t>{1006});
  state.onPhoneGameRemoved(1006, 0);
  EXPECT_TRUE(Ids(*model).empty());
  EXPECT_TRUE(Posted().empty());
}

TEST(PhoneSessionReset, ClearsTheProgressFlagsAndKeepsWhatThePhoneReported) {
  PhoneSessionState state;
  // All slots start at false because reset does not bring them to one common value: slots 0 and 1
  // become true, and the ready slot becomes false.
  for (auto& flag : state.adbFlags) flag = false;
  state.adbFlags[PhoneSessionState::kAdbReadySlot] = true;
  state.forwardFlag = true;
  state.serviceStartedFlag = true;
  state.connectionRequestedFlag = true;
  state.serviceConnectionFlag = true;
  TBodyHallInfo2PCRsp hall;
  hall.device.model = "Nexus";
  hall.firstText = "1213621173";
  hall.number = 7;
  state.SetHallInfo(hall);
  state.SetInstalledApps({InstalledAppInfo{"com.a", "1.0"}});
  state.serverGameList.text1 = "kept";
  state.SetPhoneModelName("Nexus");
  // Not a real window, only a value to compare: reset has to leave both handles as they are.
  HWND window = reinterpret_cast<HWND>(0x1234);
  state.logicWindow = window;
  state.mainWindow = window;
  // Takes id 0. The 1 expected after the reset shows that the counter goes on, so ids given out
  // before and after it do not collide.
  state.NextActionId();

  state.reset();

  EXPECT_TRUE(state.adbFlags[0]);
  EXPECT_TRUE(state.adbFlags[1]);
  EXPECT_FALSE(state.adbFlags[PhoneSessionState::kAdbReadySlot]);
  EXPECT_FALSE(state.forwardFlag);
  EXPECT_FALSE(state.serviceStartedFlag);
  EXPECT_FALSE(state.connectionRequestedFlag);
  EXPECT_FALSE(state.serviceConnectionFlag);
  EXPECT_EQ(state.GetHallInfo().device.model, "Nexus");
  EXPECT_EQ(state.GetHallInfo().firstText, "1213621173");
  EXPECT_EQ(state.GetHallInfo().number, 7);
  ASSERT_EQ(state.GetInstalledApps().size(), 1u);
  EXPECT_EQ(state.GetInstalledApps()[0].pkgName, "com.a");
  EXPECT_EQ(state.serverGameList.text1, "kept");
  EXPECT_EQ(state.GetPhoneModelName(), "Nexus");
  EXPECT_EQ(state.logicWindow.load(), window);
  EXPECT_EQ(state.mainWindow.load(), window);
  EXPECT_EQ(state.NextActionId(), 1);
}

TEST(PhoneSessionReset, ClosesThePhoneLinksOnlyOnceTheContextIsPublished) {
  bustest::ContextBus bus;
  bustest::RecordingChannel link(bus.context.get(), CMD_PC2PHONE_BEG, CMD_PC2PHONE_END);
  PhoneSessionState state;

  // Without a published context reset has no bus to post on and only clears the flags.
  SetCurrentAppContext(nullptr);
  state.reset();
  // No thread runs the bus here, so the passes are made by hand. All fifty are used because the
  // point is that nothing arrives. The second loop can stop at the first call.
  for (int pass = 0; pass < 50; ++pass) bus.commMgr->DispatchPass();
  EXPECT_EQ(link.Count(), 0u);

  SetCurrentAppContext(bus.context.get());
  state.reset();
  for (int pass = 0; pass < 50 && link.Count() == 0; ++pass) bus.commMgr->DispatchPass();
  // Cleared before the fatal check, which could otherwise leave the test with a process-wide
  // pointer to a context about to be destroyed.
  SetCurrentAppContext(nullptr);
  ASSERT_EQ(link.Count(), 1u);
  const bustest::Call call = link.Calls()[0];
  // The command names no connection, its ConnInfo being all zeros: it is a request to close the
  // links in general, not one that came in over a link.
  EXPECT_EQ(call.command, static_cast<uint32_t>(CMD_DESTROY_CONNECTION));
  EXPECT_EQ(call.info.connId, 0u);
  EXPECT_EQ(call.info.peerAddr, 0u);
  EXPECT_EQ(call.info.peerPort, 0u);
  EXPECT_EQ(call.info.stream, 0u);
}

}  // namespace

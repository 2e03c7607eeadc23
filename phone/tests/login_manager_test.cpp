// The saved accounts of "dlc": files made with our own tagged-encoding writer, good and bad.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "phone/login_manager.h"
#include "protocol/yvo_fields.h"

namespace {

// Keeps the running test's own path up to and including its last backslash, so the files land
// beside the executable whatever the current directory is.
std::wstring ExePath(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// Binary mode keeps a 0x0A byte in the encoding from being written as CR LF. A failed open ends
// only this helper; the calling test goes on.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// 3000000001 is above 2147483647, so an account number narrowed to a signed 32 bits would not
// compare equal. The second account covers a zero and empty data.
SavedAccountList TwoAccounts() {
  SavedAccountList list;
  list.flag = 7;
  list.accounts.push_back({INT64_C(3000000001), "first", 1, {0x01, 0x02}});
  list.accounts.push_back({INT64_C(42), "second", 0, {}});
  return list;
}

TEST(LoginManagerDlc, FilesGoodAndBad) {
  ramo::YvoBytes good = ramo::yvoEncodeBare(TwoAccounts());
  std::string goodBytes(good.begin(), good.end());
  struct Case {
    const char* name;
    const std::string* bytes;  // null: no file
    size_t accounts;
  };
  // The cases hold pointers to these strings, so they have to outlive the loop.
  const std::string empty;
  const std::string garbage = "\x7f\xff\x13garbage that is no list";
  const std::string cut = goodBytes.substr(0, goodBytes.size() / 2);
  const Case cases[] = {
      {"good", &goodBytes, 2},
      {"empty", &empty, 0},
      {"garbage", &garbage, 0},
      {"cut short", &cut, 0},
      {"missing", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring path = ExePath(L"dlc-case");
    // Every case shares one path: without this, "missing" would read the file "cut short" left
    // behind.
    DeleteFileW(path.c_str());
    if (c.bytes) WriteBytes(path, *c.bytes);
    LoginManager manager;
    manager.savedAccounts = TwoAccounts();  // a list from before is replaced whatever comes
    manager.LoadSavedAccountsFrom(path);
    // Stops the test on a wrong count, before the checks below index the list.
    ASSERT_EQ(c.accounts, manager.savedAccounts.accounts.size());
    if (c.accounts) {
      EXPECT_EQ(7, manager.savedAccounts.flag);
      EXPECT_EQ(INT64_C(3000000001), manager.savedAccounts.accounts[0].accountNumber);
      EXPECT_EQ("first", manager.savedAccounts.accounts[0].text);
      EXPECT_EQ(ramo::YvoBytes({0x01, 0x02}), manager.savedAccounts.accounts[0].data);
      EXPECT_EQ("second", manager.savedAccounts.accounts[1].text);
    } else {
      // The seeded list had flag 7, so 0 shows that more than the accounts was reset.
      EXPECT_EQ(0, manager.savedAccounts.flag);
    }
  }
}

TEST(LoginManagerDlc, TheFileOfTheProgramsFolderIsReadAndLeftAsItWas) {
  ramo::YvoBytes good = ramo::yvoEncodeBare(TwoAccounts());
  std::wstring path = ExePath(L"dlc");
  WriteBytes(path, std::string(good.begin(), good.end()));
  LoginManager manager;
  manager.LoadSavedAccounts();
  EXPECT_EQ(2u, manager.savedAccounts.accounts.size());
  FILE* f = _wfopen(path.c_str(), L"rb");
  ASSERT_NE(nullptr, f);
  // One byte more than was written, so a file that grew is seen too; the resize then cuts the
  // buffer to what fread returned.
  std::string after(good.size() + 1, '\0');
  after.resize(fread(&after[0], 1, after.size(), f));
  fclose(f);
  EXPECT_EQ(std::string(good.begin(), good.end()), after);
  DeleteFileW(path.c_str());
}

}  // namespace

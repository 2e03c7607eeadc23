// The registration script runner, applied to a scratch key of the current user that stands in
// for HKCR, so these tests touch nothing the other tests read.
#include "comobject/registrar.h"

#include <windows.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using pindle::ExpandScript;
using pindle::kScriptSyntaxError;
using pindle::RunScript;
using pindle::ScriptAction;

// Every key and value below a key, one line each: "path" for a key, "path|name=data" for a value
// ("@" names the default value). Sorted, so states compare as wholes.
void DumpTree(HKEY key, const std::wstring& path, std::set<std::wstring>& lines) {
  // The starting key has an empty path and adds no line of its own, so an untouched scratch key
  // dumps as an empty set.
  if (!path.empty()) lines.insert(path);
  for (DWORD i = 0;; ++i) {
    // A registry value name can have 16383 characters, so this holds the longest one and its
    // terminator.
    wchar_t name[16384];
    DWORD nameLength = ARRAYSIZE(name);
    wchar_t data[1024];
    // One character is held back for the terminator: data of the full 2046 bytes puts it at index
    // 1023, the last element.
    DWORD dataSize = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                      &dataSize) != ERROR_SUCCESS) {
      break;
    }
    data[dataSize / sizeof(wchar_t)] = L'\0';
    // The registry lists the default value under an empty name. A default that was never set is
    // not listed at all, so such a key gets a path line and no "@" line.
    std::wstring valueName = nameLength ? std::wstring(name, nameLength) : L"@";
    lines.insert(path + L"|" + valueName + L"=" + (type == REG_SZ ? data : L"(not a text)"));
  }
  for (DWORD i = 0;; ++i) {
    // Key names end at 255 characters, so one more for the terminator is enough.
    wchar_t name[256];
    DWORD nameLength = ARRAYSIZE(name);
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    HKEY child = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
      // The first level gets no leading backslash: "Plain" below the start, then "Plain\Child"
      // below that.
      DumpTree(child, path.empty() ? name : path + L"\\" + name, lines);
      RegCloseKey(child);
    }
  }
}

// Turns each byte into one wide character, which is right for ASCII text such as test names.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A fresh key per test case, removed with everything below it afterwards.
class RegistrationScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name keeps the cases apart and the process id keeps apart two runs at the same
    // time.
    path_ = L"Software\\PelmarMorvaneTests\\registrar_" + Widen(info->name()) + L"_" +
            std::to_wstring(GetCurrentProcessId());
    for (wchar_t& c : path_) {
      if (c == L'/') c = L'_';
    }
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &root_, nullptr));
    // Both spellings lead to the scratch key. Any other root name, such as HKXX below, is unknown
    // to the runner.
    roots_ = {{L"HKCR", root_}, {L"HKEY_CLASSES_ROOT", root_}};
  }
  void TearDown() override {
    // Closed before the deletion, because a deleted key lingers until its last handle is closed.
    RegCloseKey(root_);
    DeleteTree(HKEY_CURRENT_USER, path_);
  }

  // RegDeleteKeyW refuses a key that still has subkeys, so the children go first, depth first.
  // Values go with their key, and a key that is already missing is passed over.
  static void DeleteTree(HKEY parent, const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    wchar_t child[256];
    DWORD length = ARRAYSIZE(child);
    // The index stays 0 because each deletion moves the remaining subkeys down by one.
    while (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS) {
      DeleteTree(key, child);
      // The call replaced the capacity with the length of the name it found. Without this reset a
      // longer next name would not fit and would end the loop with keys left over.
      length = ARRAYSIZE(child);
    }
    RegCloseKey(key);
    RegDeleteKeyW(parent, name.c_str());
  }

  // A null valueName creates only the key, an empty one sets its default value, and other text
  // sets that named value. Missing parents are created too, so "Kept\Foreign" also makes "Kept".
  void Put(const std::wstring& keyPath, const wchar_t* valueName, const std::wstring& data) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root_, keyPath.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (valueName != nullptr) {
      // The size counts the terminator, as REG_SZ data should: "old" is stored as 8 bytes.
      RegSetValueExW(key, *valueName ? valueName : nullptr, 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
  }

  std::set<std::wstring> State() {
    std::set<std::wstring> lines;
    DumpTree(root_, L"", lines);
    return lines;
  }

  std::wstring path_;
  // Opened by SetUp and closed once by TearDown; roots_ lists this same handle under two names.
  HKEY root_ = nullptr;
  pindle::ScriptRoots roots_;
};

// The script format's parts together, over keys that exist before (a foreign subkey and value
// of a NoRemove key, a stale subkey of a ForceRemove key, a foreign subkey of a plain key).
const wchar_t kMixedScript[] =
    L"HKCR\n"
    L"{\n"
    L"\tPlain = s 'plain default'\n"
    L"\t{\n"
    L"\t\tChild = s 'c'\n"
    L"\t\tval Named = s 'n'\n"
    L"\t}\n"
    L"\tNoRemove Kept\n"
    L"\t{\n"
    L"\t\tOurs = s 'o'\n"
    L"\t\tval Mine = s 'm'\n"
    L"\t}\n"
    L"\tForceRemove Replaced = s 'new'\n"
    L"\t{\n"
    L"\t\tFresh\n"
    L"\t}\n"
    L"\tShared\n"
    L"\t{\n"
    L"\t\tOurs\n"
    L"\t}\n"
    L"\t'Quoted name''s key' = s 'it''s { } = val'\n"
    L"\tforceremove {4B9FD95D-2804-41B6-BEB0-9688483CDADD} = s ''\n"
    L"}\n";

// The foreign entries under Kept and Shared must survive, while Replaced\Stale must be gone
// because ForceRemove empties the key before it is written. Fresh and Shared have no "@" line
// since the script gives them no default, whereas s '' does write an empty one. Doubled
// apostrophes come out single, and the lower-case forceremove shows that keywords ignore case.
TEST_F(RegistrationScript, RegisteringWritesEveryKeyAndValueAndReplacesForceRemoveKeys) {
  Put(L"Kept\\Foreign", L"", L"theirs");
  Put(L"Kept", L"Theirs", L"t");
  Put(L"Replaced\\Stale", L"", L"old");
  Put(L"Shared\\Foreign", nullptr, L"");
  ASSERT_EQ(S_OK, RunScript(kMixedScript, ScriptAction::Register, roots_));
  std::set<std::wstring> expected = {
      L"Plain",
      L"Plain|@=plain default",
      L"Plain|Named=n",
      L"Plain\\Child",
      L"Plain\\Child|@=c",
      L"Kept",
      L"Kept|Theirs=t",
      L"Kept|Mine=m",
      L"Kept\\Foreign",
      L"Kept\\Foreign|@=theirs",
      L"Kept\\Ours",
      L"Kept\\Ours|@=o",
      L"Replaced",
      L"Replaced|@=new",
      L"Replaced\\Fresh",
      L"Shared",
      L"Shared\\Foreign",
      L"Shared\\Ours",
      L"Quoted name's key",
      L"Quoted name's key|@=it's { } = val",
      L"{4B9FD95D-2804-41B6-BEB0-9688483CDADD}",
      L"{4B9FD95D-2804-41B6-BEB0-9688483CDADD}|@=",
  };
  EXPECT_EQ(expected, State());
}

TEST_F(RegistrationScript, UnregisteringRemovesWhatTheScriptAddedAndKeepsForeignKeys) {
  Put(L"Kept\\Foreign", L"", L"theirs");
  Put(L"Kept", L"Theirs", L"t");
  Put(L"Shared\\Foreign", nullptr, L"");
  ASSERT_EQ(S_OK, RunScript(kMixedScript, ScriptAction::Register, roots_));
  // Something added below a ForceRemove key after registration goes with it.
  Put(L"Replaced\\Later", L"", L"x");
  // Kept stays because of NoRemove but loses Ours and Mine. Shared is a plain key and stays only
  // because Foreign is still below it; Plain, with nothing foreign inside, goes completely.
  ASSERT_EQ(S_OK, RunScript(kMixedScript, ScriptAction::Unregister, roots_));
  std::set<std::wstring> expected = {
      L"Kept",          L"Kept|Theirs=t", L"Kept\\Foreign", L"Kept\\Foreign|@=theirs",
      L"Shared",        L"Shared\\Foreign",
  };
  EXPECT_EQ(expected, State());
  // Nothing left to remove is no failure.
  EXPECT_EQ(S_OK, RunScript(kMixedScript, ScriptAction::Unregister, roots_));
  EXPECT_EQ(expected, State());
}

// Cases such as "unterminated text" put a valid First before the error, so a runner that wrote
// while it was still parsing would leave First behind.
TEST_F(RegistrationScript, MalformedScriptsWriteNothing) {
  struct Case {
    const char* what;
    const wchar_t* script;
  };
  const Case cases[] = {
      {"unterminated text", L"HKCR { First = s 'x' Second = s 'open }"},
      {"missing closing brace", L"HKCR { First = s 'x' Second {"},
      {"unknown root", L"HKCR { First } HKXX { Second }"},
      {"quoted root", L"'HKCR' { First }"},
      {"value type other than text", L"HKCR { First = s 'x' Second = d '1' }"},
      {"assignment without a type", L"HKCR { First = s 'x' Second = }"},
      {"key without a name", L"HKCR { First = s 'x' = s 'y' }"},
      {"named value without a name", L"HKCR { First { val = s 'x' } }"},
      {"named value at the root", L"HKCR { First val Named = s 'x' }"},
      {"text after the end", L"HKCR { First } trailing"},
      {"no braces after the root", L"HKCR First"},
  };
  // The cases share one scratch key, so anything a case leaves also fails those after it; the
  // first trace reported names the culprit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kScriptSyntaxError, RunScript(c.script, ScriptAction::Register, roots_));
    EXPECT_TRUE(State().empty());
  }
}

TEST_F(RegistrationScript, ARegistrationThatFailsHalfWayIsUndone) {
  Put(L"Before", L"", L"there before");
  // A key name longer than the registry allows fails after the first keys were written.
  std::wstring script = L"HKCR { NoRemove Before { Added = s 'a' } First = s 'x' { Inner } " +
                        std::wstring(300, L'k') + L" = s 'y' }";
  // By the time the 300-character name is refused, Added, First and Inner have been written. The
  // undo has to take back these three and leave Before with its default value.
  HRESULT hr = RunScript(script, ScriptAction::Register, roots_);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  std::set<std::wstring> expected = {L"Before", L"Before|@=there before"};
  EXPECT_EQ(expected, State());
}

// Values are doubled at their apostrophes because the script quotes text with them. "%%" gives one
// percent sign, and inserted text is not scanned again, so a module path containing "%x%" passes
// through unchanged.
TEST(RegistrationScriptExpansion, ReplacesNamesAndDoublesQuotesInValues) {
  struct Case {
    const char* what;
    const wchar_t* script;
    const wchar_t* module;
    HRESULT hr;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"plain path", L"x = s '%MODULE%'", L"C:\\dir\\Pindle.dll", S_OK,
       L"x = s 'C:\\dir\\Pindle.dll'"},
      {"apostrophes in the path", L"'%MODULE%'", L"C:\\it's\\o'k.dll", S_OK,
       L"'C:\\it''s\\o''k.dll'"},
      {"name in another case", L"'%module%'", L"C:\\a.dll", S_OK, L"'C:\\a.dll'"},
      {"percent sign", L"'100%%' '%MODULE%'", L"C:\\%x%.dll", S_OK, L"'100%' 'C:\\%x%.dll'"},
      {"two replacements", L"%MODULE%|%MODULE%", L"m", S_OK, L"m|m"},
      {"unknown name", L"'%OTHER%'", L"C:\\a.dll", kScriptSyntaxError, L""},
      {"unterminated name", L"'%MODULE'", L"C:\\a.dll", kScriptSyntaxError, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring out;
    EXPECT_EQ(c.hr, ExpandScript(c.script, {{L"MODULE", c.module}}, out));
    // What out holds after a failed expansion is left open, so only successful rows compare it.
    if (c.hr == S_OK) {
      EXPECT_EQ(std::wstring(c.expected), out);
    }
  }
}

// Takes the path through both halves: ExpandScript doubles each apostrophe and RunScript must
// halve them again, for a default value and for a named one.
TEST_F(RegistrationScript, AnExpandedPathWithQuotesReadsBackAsGiven) {
  const std::wstring path = L"C:\\it's a 'folder'\\Pindle.dll";
  std::wstring script;
  ASSERT_EQ(S_OK, ExpandScript(L"HKCR { Server = s '%MODULE%' { val Path = s '%MODULE%' } }",
                               {{L"MODULE", path}}, script));
  ASSERT_EQ(S_OK, RunScript(script, ScriptAction::Register, roots_));
  std::set<std::wstring> expected = {L"Server", L"Server|@=" + path, L"Server|Path=" + path};
  EXPECT_EQ(expected, State());
}

}  // namespace

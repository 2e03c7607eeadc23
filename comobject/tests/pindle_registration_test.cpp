// Pindle.dll registered in the build's Wine prefix (its 32-bit registry view) as a browser would
// find it: through regsvr32 or DllRegisterServer, by ProgID through COM, from a folder with an
// apostrophe in its name, and from Wine's 32-bit script host. Every case leaves the registry as
// it found it; the cases take one lock, as they share the class's keys.
#include <objsafe.h>

#include <string>

#include "comobject/tests/pindle_test_support.h"

namespace {

using pindle_test::ClassesKeyExists;
using pindle_test::ComTest;
using pindle_test::GuidText;
using pindle_test::LoadedPindle;
using pindle_test::PindlePath;
using pindle_test::ReadClassesString;
using pindle_test::RunProgram;
using pindle_test::SystemProgram;

// The class, library and interface ids are the ones pindle_object_test.cpp reads out of the built
// type library; a change to one has to be made in both files.
const std::wstring kClassKey = L"CLSID\\{4B9FD95D-2804-41B6-BEB0-9688483CDADD}";
const std::wstring kLibraryKey = L"TypeLib\\{AE22A410-FC8A-42A5-9C6C-156F4D11A8C0}";
const std::wstring kInterfaceKey = L"Interface\\{AA0ECA7C-5782-46E7-9A18-4596D55677C4}";
const std::wstring kProgId = L"VERUZOrudad.MgrDlClick";
const std::wstring kVersionedProgId = L"VERUZOrudad.MgrDlClick.1";

// Answers regsvr32's exit code, 0 for success. /s keeps it from showing a message box, which would
// block an unattended run. arguments is put directly before the quoted path, so it must be empty
// or end with a space, as "/u " does.
long Regsvr32(const std::wstring& arguments, const std::wstring& dll) {
  return RunProgram(SystemProgram(L"regsvr32.exe") + L" /s " + arguments + L"\"" + dll + L"\"");
}

// Registered with regsvr32 for the scope; unregistered again when it ends.
class RegisteredWithRegsvr32 {
 public:
  // Registers at once but does not judge the outcome; the test has to check code() before relying
  // on the keys.
  explicit RegisteredWithRegsvr32(const std::wstring& dll) : dll_(dll), code_(Regsvr32(L"", dll)) {}
  // Runs as well when an ASSERT leaves the test early or when registration failed, so that keys
  // written before a failure are removed too.
  ~RegisteredWithRegsvr32() {
    if (!unregistered_) Regsvr32(L"/u ", dll_);
  }
  long code() const { return code_; }
  long Unregister() {
    // Set before the call, so the destructor does not unregister a second time whatever exit code
    // this attempt gives.
    unregistered_ = true;
    return Regsvr32(L"/u ", dll_);
  }

 private:
  std::wstring dll_;
  long code_;
  bool unregistered_ = false;
};

// True only if all five keys are absent; a single leftover, such as the type library's, makes it
// false.
bool ClassIsGone() {
  return !ClassesKeyExists(kClassKey) && !ClassesKeyExists(kProgId) &&
         !ClassesKeyExists(kVersionedProgId) && !ClassesKeyExists(kLibraryKey) &&
         !ClassesKeyExists(kInterfaceKey);
}

class PindleRegistration : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    // A registration left behind by a crashed run would hide what these cases check.
    ASSERT_TRUE(ClassIsGone()) << "the class is registered before the test";
  }
};

struct ExpectedValue {
  std::wstring key;
  const wchar_t* name;  // nullptr: the default value
  std::wstring data;
};

// Checks the registry after regsvr32 value by value, then loads the type library through it to
// show that the entries work together.
TEST_F(PindleRegistration, Regsvr32WritesTheScriptKeysAndRegistersTheTypeLibrary) {
  RegisteredWithRegsvr32 registered(PindlePath());
  ASSERT_EQ(0, registered.code());
  const std::wstring path = PindlePath();
  // Covers the ProgIDs, the class, and last the library and interface keys. In 1.0\0\win32 the
  // parts are the library's version, its language (0 for neutral) and the platform.
  const ExpectedValue values[] = {
      {kVersionedProgId, nullptr, L"MgrDlClick Class"},
      {kVersionedProgId + L"\\CLSID", nullptr, L"{4B9FD95D-2804-41B6-BEB0-9688483CDADD}"},
      {kProgId, nullptr, L"MgrDlClick Class"},
      {kProgId + L"\\CLSID", nullptr, L"{4B9FD95D-2804-41B6-BEB0-9688483CDADD}"},
      {kProgId + L"\\CurVer", nullptr, L"Pindle.DlClick.1"},
      {kClassKey, nullptr, L"MgrDlClick Class"},
      {kClassKey + L"\\ProgID", nullptr, kVersionedProgId},
      {kClassKey + L"\\VersionIndependentProgID", nullptr, kProgId},
      {kClassKey + L"\\InprocServer32", nullptr, path},
      {kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {kClassKey + L"\\TypeLib", nullptr, L"{AE22A410-FC8A-42A5-9C6C-156F4D11A8C0}"},
      {kLibraryKey + L"\\1.0", nullptr, L"VERUZOrudad 1.0 Type Library"},
      {kLibraryKey + L"\\1.0\\0\\win32", nullptr, path},
      {kInterfaceKey, nullptr, L"IMgrDlClick"},
      {kInterfaceKey + L"\\TypeLib", nullptr, L"{AE22A410-FC8A-42A5-9C6C-156F4D11A8C0}"},
  };
  for (const ExpectedValue& v : values) {
    SCOPED_TRACE(testing::Message() << std::string(v.key.begin(), v.key.end()) << " "
                                    << (v.name ? "named" : "default"));
    std::wstring data;
    // Fatal, so the first missing value ends the test; the trace names its key and tells a named
    // value from the default one.
    ASSERT_TRUE(ReadClassesString(v.key, v.name, data));
    EXPECT_EQ(v.data, data);
  }
  // Programmable is a mark: its presence is all that counts, so it must exist and have no default
  // value to read.
  EXPECT_TRUE(ClassesKeyExists(kClassKey + L"\\Programmable"));
  std::wstring unused;
  EXPECT_FALSE(ReadClassesString(kClassKey + L"\\Programmable", nullptr, unused));

  ITypeLib* lib = nullptr;
  // Finds the library by id and version 1.0 through the registry alone, without being given a
  // path.
  ASSERT_EQ(S_OK, LoadRegTypeLib(LIBID_VERUZORUDADLib, 1, 0, LOCALE_NEUTRAL, &lib));
  lib->Release();
}

TEST_F(PindleRegistration, Regsvr32UnregisterRemovesWhatWasAddedAndKeepsTheClsidRoot) {
  RegisteredWithRegsvr32 registered(PindlePath());
  ASSERT_EQ(0, registered.code());
  // Proves that the key was there, so its absence below is the work of unregistering.
  ASSERT_TRUE(ClassesKeyExists(kClassKey));
  EXPECT_EQ(0, registered.Unregister());
  const std::wstring gone[] = {kProgId, kVersionedProgId, kClassKey, kLibraryKey, kInterfaceKey};
  for (const std::wstring& key : gone) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    EXPECT_FALSE(ClassesKeyExists(key));
  }
  // CLSID is shared by all classes on the system. It has to outlive this one, which is what
  // NoRemove in a registration script is for.
  EXPECT_TRUE(ClassesKeyExists(L"CLSID"));
  // Other classes stay where they were (the standard font object's key).
  EXPECT_TRUE(ClassesKeyExists(L"CLSID\\" + GuidText(CLSID_StdFont)));
  // Unregistering again finds nothing to remove and still succeeds.
  EXPECT_EQ(0, Regsvr32(L"/u ", PindlePath()));
}

// Follows the route of a script or browser: ProgID to class id, class id to the DLL's path, then
// creation through COM. Here the DLL's own export does the registering, without regsvr32.
TEST_F(PindleRegistration, BothProgIdsCreateTheObjectThroughCom) {
  LoadedPindle pindle;
  ASSERT_EQ(S_OK, pindle.RegisterServer());
  // Both names must lead to the same class, so the whole round is run for each.
  for (const std::wstring& progId : {kProgId, kVersionedProgId}) {
    SCOPED_TRACE(std::string(progId.begin(), progId.end()));
    CLSID clsid = {};
    ASSERT_EQ(S_OK, CLSIDFromProgID(progId.c_str(), &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_MgrDlClick, clsid));

    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                     reinterpret_cast<void**>(&dispatch)));
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"StartDownload")};
    DISPID id = 0;
    EXPECT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(1, id);

    // All seven hold the same text, so the last-first order in which Invoke takes arguments makes
    // no difference here.
    VARIANT texts[7];
    for (VARIANT& v : texts) {
      VariantInit(&v);
      V_VT(&v) = VT_BSTR;
      V_BSTR(&v) = SysAllocString(L"http://127.0.0.1/game.apk");
    }
    DISPPARAMS seven = {texts, nullptr, 7, 0};
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // The result, exception and bad argument pointers are all null, as a caller may leave them
    // out; Invoke must cope with that for seven arguments and for none.
    EXPECT_EQ(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &seven,
                                     nullptr, nullptr, nullptr));
    EXPECT_EQ(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                     nullptr, nullptr, nullptr));
    for (VARIANT& v : texts) VariantClear(&v);

    IMgrDlClick* direct = nullptr;
    ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IMgrDlClick, reinterpret_cast<void**>(&direct)));
    EXPECT_EQ(S_OK, direct->StartDownload(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    direct->Release();

    IObjectSafety* safety = nullptr;
    ASSERT_EQ(S_OK, dispatch->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)));
    DWORD supported = 0;
    DWORD enabled = 0;
    EXPECT_EQ(S_OK, safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled));
    // 3 is both options together, 1 for untrusted callers and 2 for untrusted data.
    EXPECT_EQ(3u, supported);
    EXPECT_EQ(3u, enabled);
    safety->Release();
    dispatch->Release();
  }
  EXPECT_EQ(S_OK, pindle.UnregisterServer());
  EXPECT_TRUE(ClassIsGone());
}

// A folder of its own below the temporary folder, with an apostrophe in its name; removed again.
class ApostropheFolder {
 public:
  ApostropheFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its answer with a backslash, so the name can follow directly. The process
    // id keeps runs at the same time apart.
    dir_ = std::wstring(temp) + L"pm_it's Pindle_" + std::to_wstring(GetCurrentProcessId());
    // The result is not looked at here; without the folder, the CopyFileW check in the test fails.
    CreateDirectoryW(dir_.c_str(), nullptr);
  }
  ~ApostropheFolder() {
    // The file has to go first, as RemoveDirectoryW removes only an empty folder, and the DLL must
    // no longer be loaded by then.
    DeleteFileW(Dll().c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  std::wstring Dll() const { return dir_ + L"\\Pindle.dll"; }

 private:
  std::wstring dir_;
};

// The script holds the path in single quotes, so an apostrophe in it would end the text early.
// ExpandScript doubles it: "it's" is written as "it''s" and reads back as "it's". The registry
// must end up with the single one.
TEST_F(PindleRegistration, ADllInAFolderWithAnApostropheRegistersAPathThatLoads) {
  ApostropheFolder folder;
  ASSERT_TRUE(CopyFileW(PindlePath().c_str(), folder.Dll().c_str(), FALSE));
  {
    // The inner block unregisters before the check that the class is gone. folder lives outside
    // it, so the DLL is still on disk when regsvr32 /u has to load it.
    RegisteredWithRegsvr32 registered(folder.Dll());
    ASSERT_EQ(0, registered.code());
    std::wstring server;
    ASSERT_TRUE(ReadClassesString(kClassKey + L"\\InprocServer32", nullptr, server));
    EXPECT_EQ(folder.Dll(), server);
    std::wstring library;
    ASSERT_TRUE(ReadClassesString(kLibraryKey + L"\\1.0\\0\\win32", nullptr, library));
    EXPECT_EQ(folder.Dll(), library);

    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MgrDlClick, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)));
    // Looks the module up by its full path, since another Pindle.dll would match the bare name.
    EXPECT_NE(nullptr, GetModuleHandleW(folder.Dll().c_str())) << "the copy is the one loaded";
    object->Release();
    // Lets COM unload the copy, so that its file can be deleted. It has to follow the Release
    // above, as a module with a live object answers that it cannot be unloaded.
    CoFreeUnusedLibraries();
  }
  EXPECT_TRUE(ClassIsGone());
}

// Runs the object from a real script engine, in another process, so the registry entries and the
// engine's own way of calling Invoke are both tested.
TEST_F(PindleRegistration, TheScriptHostCallsStartDownloadWithAndWithoutArguments) {
  RegisteredWithRegsvr32 registered(PindlePath());
  ASSERT_EQ(0, registered.code());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring script =
      std::wstring(temp) + L"pm_pindle_page_" + std::to_wstring(GetCurrentProcessId()) + L".js";
  // Each call has its own try, so one failure does not hide the others. Error numbers are signed
  // in script; >>> 0 makes them unsigned, so that 0x80020009 prints as 80020009 and not as
  // -7ffdfff7.
  const char text[] =
      "var o = new ActiveXObject(\"VERUZOrudad.MgrDlClick\");\r\n"
      "var r = [];\r\n"
      "function attempt(what, call) {\r\n"
      "  try { call(); r.push(what + \":ok\"); }\r\n"
      "  catch (e) { r.push(what + \":\" + (e.number >>> 0).toString(16)); }\r\n"
      "}\r\n"
      "attempt(\"seven\", function () {\r\n"
      "  o.StartDownload(\"http://127.0.0.1/\", \"a\", \"b\", \"c\", \"d\", \"e\", \"f\"); });\r\n"
      "attempt(\"none\", function () { o.StartDownload(); });\r\n"
      "attempt(\"numbers\", function () { o.StartDownload(1, 2.5); });\r\n"
      "WScript.Echo(r.join(\" \"));\r\n";
  // CREATE_ALWAYS replaces a file left by an earlier run with the same process id. The handle
  // shares nothing, so it must be closed before the script host can open the file.
  HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  // The size of the array includes the terminating zero, which does not belong in the script file.
  WriteFile(file, text, sizeof(text) - 1, &written, nullptr);
  CloseHandle(file);

  std::string output;
  // //nologo leaves out the host's banner, so output holds little but the script's own line.
  long code = RunProgram(SystemProgram(L"cscript.exe") + L" //nologo \"" + script + L"\"", &output);
  DeleteFileW(script.c_str());
  EXPECT_EQ(0, code);
  // The exit code alone would not do: the script catches its errors and ends normally, so a failed
  // call shows only as an error number in place of "ok".
  EXPECT_NE(std::string::npos, output.find("seven:ok none:ok numbers:ok")) << output;
}

}  // namespace

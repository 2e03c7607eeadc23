// The adb command builders and the current device serial.
#include "adb/command/adb_commands.h"

#include <windows.h>
#include <string.h>

#include <vector>

#include "adb/command/adb_command_queue.h"
#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/general.h"
#include "foundation/mimsa_lock.h"
#include "foundation/process_values.h"

namespace {

// Turns requests about a phone into adb command lines and hands them to the worker's queue, so a
// caller gets its answer later and not from the call. Most lines start in LineStart, which adds
// the device option, and leave through QueueRaw with a result id and a route. Lines about the adb
// server or the device list start from the bare path. The one shared state is the current serial,
// kept under its own lock and copied into a line when it is built, so a later change does not
// touch lines already queued.
mimsa::lock::critical_section& SerialLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

std::wstring& CurrentSerial() {
  static std::wstring serial;
  return serial;
}

// The limit itself counts as enough, since the install builder compares with >=.
constexpr uint64_t kInternalStorageEnough = 104857600;

// Q followed by the device option (ANSI) when there is one.
std::string LineStart(const std::wstring& serial) {
  std::string line = GetQuotedAdbPath();
  // The option brings its own leading blank and is empty without a serial, so the line may end
  // right after the quoted path. With serial "ab12" it ends in " -s ab12".
  std::wstring option = BuildAdbSerialOption(serial);
  if (!option.empty()) line += CStringToAnsi(option);
  return line;
}

void QueueRaw(const std::string& line, int resultId, int sequenceId = kAdbRouteNormal,
              int subId = -1, int rawRun = 1) {
  // Lines from here end at the first CR or LF and carry no property name. With rawRun 0 they take
  // the property path, where the build.prop attempt then has no name to look for.
  QueueAdbCommand(line, resultId, 0, rawRun, std::string(), std::string(), sequenceId, subId);
}

std::string ForwardText(const std::wstring& local, const std::wstring& remote) {
  // Ports 6100 and 6200 give " forward tcp:6100 tcp:6200"; the leading blank parts it from
  // whatever LineStart ended with.
  return " forward tcp:" + CStringToAnsi(local) + " tcp:" + CStringToAnsi(remote);
}

// Compares ranges instead of asking the C library, so the locale cannot let other alphabets'
// letters through.
bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

void SetAdbDeviceSerial(const std::wstring& serial) {
  mimsa::lock::scoped_lock<> guard(SerialLock());
  CurrentSerial() = serial;
}

void SetAdbDeviceSerialA(const std::string& serial) { SetAdbDeviceSerial(AnsiToCString(serial)); }

std::wstring GetAdbDeviceSerial() {
  mimsa::lock::scoped_lock<> guard(SerialLock());
  // Returns a copy made under the lock, so the caller's text stays whole when another thread sets
  // a new serial.
  return CurrentSerial();
}

std::wstring BuildAdbSerialOption(const std::wstring& serial) {
  // A given serial wins over the current one, which is how a caller addresses one phone while
  // another is current.
  std::wstring chosen = serial.empty() ? GetAdbDeviceSerial() : serial;
  if (chosen.empty()) return std::wstring();
  return L" -s " + chosen;
}

bool IsValidPackageName(const std::wstring& name) {
  if (name.empty() || name.size() > 255) return false;
  int parts = 0;
  size_t start = 0;
  for (;;) {
    size_t end = name.find(L'.', start);
    if (end == std::wstring::npos) end = name.size();
    // The empty-part test comes before the character is read. It refuses "a..b" and also "a.b.",
    // where the last part starts at the end of the name.
    if (end == start || !IsAsciiLetter(name[start])) return false;
    for (size_t i = start + 1; i < end; i++) {
      wchar_t c = name[i];
      if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != L'_') return false;
    }
    parts++;
    if (end == name.size()) break;
    start = end + 1;
  }
  // "com.a1" counts two parts and passes; "com" counts one and fails.
  return parts >= 2;
}

// ---- builders ----

void QueueAdbInstall(const std::wstring& packagePath, bool preferredLocation,
                     const std::wstring& serial) {
  // The plain install goes first unless the phone is new enough for the card, has one and is
  // short of internal storage.
  bool internalFirst = GetPhoneSdkLevel() <= 7 || GetPhoneSdCardFlag() == 0 ||
                       GetPhoneFreeInternalStorage() >= kInternalStorageEnough;
  const char* plain = " install -r ";
  // This second -s belongs to adb's install command and asks for the SD card; the one LineStart
  // adds comes before "install" and names the device.
  const char* onCard = " install -r -s ";
  const char* a = internalFirst ? plain : onCard;
  const char* b = internalFirst ? onCard : plain;
  std::string line = LineStart(serial);
  // False picks the other place, which allows a second try elsewhere. With SDK level 10, a card
  // and 50000000 free, true installs on the card and false uses the plain install.
  line += preferredLocation ? a : b;
  line += "\"" + CStringToUtf8(packagePath) + "\"";
  QueueRaw(line, CMD_WIN_ADB_INSTALL_DONE);
}

void QueueAdbStartActivity(const std::wstring& component, const std::wstring& serial, bool raw) {
  // With raw false the output is handled as a property value: trimmed, posted with status 0, and
  // followed by a build.prop read when it is empty.
  QueueRaw(LineStart(serial) + " shell am start -n " + CStringToAnsi(component),
           CMD_ADB2PHONE_START_HALL, kAdbRouteNormal, -1, raw ? 1 : 0);
}

// Memory and card size come from the same df listing; only the result id tells the receiver which
// figure was asked for. Neither line names a device.
void QueueAdbMemSize() { QueueRaw(GetQuotedAdbPath() + " shell df", CMD_ADB2PHONE_MEMSIZE); }

void QueueAdbSdSize() { QueueRaw(GetQuotedAdbPath() + " shell df", CMD_ADB2PHONE_SDSIZE); }

void QueueAdbForward(const std::wstring& localPort, const std::wstring& remotePort,
                     const std::wstring& serial, bool raw) {
  QueueRaw(LineStart(serial) + ForwardText(localPort, remotePort), CMD_ADB2PHONE_FORWARD_PORT,
           kAdbRouteNormal, -1, raw ? 1 : 0);
}

void QueueAdbPush(const std::wstring& source, const std::wstring& destination,
                  const std::wstring& serial) {
  std::wstring from = source;
  // One trailing backslash is removed, so the folder "C:\maps\" is pushed as "C:\maps".
  if (!from.empty() && from[from.size() - 1] == L'\\') from.erase(from.size() - 1);
  // The quotes keep a path with blanks together as one word when the worker splits the line.
  std::string line = LineStart(serial) + " push \"" + CStringToUtf8(from) + "\" \"" +
                     CStringToUtf8(destination) + "\"";
  QueueRaw(line, CMD_WIN_ADB_PUSH_DONE);
}

void QueueAdbListPackages(const std::wstring& serial) {
  // The option -3 limits the list to third-party packages.
  QueueRaw(LineStart(serial) + " shell pm list packages -3", 2818);
}

void QueueAdbListInstrumentation(const std::wstring& package, const std::wstring& serial) {
  QueueRaw(LineStart(serial) + " shell pm list instrumentation " + CStringToAnsi(package),
           CMD_ADB2PHONE_CHECKKIWOHALL);
}

void QueueAdbBroadcast(const std::wstring& action, const std::wstring& component,
                       const std::wstring& serial) {
  QueueRaw(LineStart(serial) + " shell am broadcast -a " + CStringToAnsi(action) + " -n " +
               CStringToAnsi(component),
           CMD_ADB2PHONE_START_SEVICE);
}

void QueueAdbMkdir(const std::wstring& folder, int resultId, const std::wstring& serial) {
  // The caller's result id also decides where the answer goes: within the window range to the
  // window, otherwise onto the bus.
  QueueRaw(LineStart(serial) + " shell mkdir " + CStringToAnsi(folder), resultId);
}

void QueueAdbKillServer(bool raw) {
  QueueRaw(GetQuotedAdbPath() + " kill-server", 0, kAdbRouteNormal, -1, raw ? 1 : 0);
}

void QueueAdbDevices(int sequenceId) {
  // On the driver route the result id is not sent; the answer goes out as CMD_DRIVER_ADB_RESULT.
  QueueRaw(GetQuotedAdbPath() + " devices", CMD_ADB2PHONE_DEVICES, sequenceId);
}

void QueueAdbGetProp(const std::wstring& property, const std::wstring& serial, int resultId) {
  std::string name = CStringToAnsi(property);
  // The name travels both in the line and by itself, because the build.prop attempt searches for
  // it when getprop gives nothing.
  QueueAdbCommand(LineStart(serial) + " shell getprop " + name, resultId, 0, 0,
                  CStringToAnsi(serial), name, kAdbRouteNormal, -1);
}

void QueueAdbGetProductDevice(const std::wstring& serial) {
  QueueAdbGetProp(L"ro.product.device", serial, 0);
}

void QueueAdbGetProductModel(const std::wstring& serial) {
  QueueAdbGetProp(L"ro.product.model", serial, CMD_ADB2PHONE_GETMODEL);
}

void QueueAdbGetProductBrand(const std::wstring& serial) {
  QueueAdbGetProp(L"ro.product.brand", serial, CMD_ADB2PHONE_PHONETYPE);
}

// ---- job calls ----

void QueueAdbJobGetModel(int jobId, int subId, const std::wstring& serial) {
  // Runs raw, unlike QueueAdbGetProductModel: the job gets the untrimmed output and the real
  // status, with no build.prop attempt. The result id is 0 since job answers do not carry one.
  QueueRaw(LineStart(serial) + " shell getprop ro.product.model", 0, jobId, subId);
}

void QueueAdbJobDf(int jobId, int subId, const std::wstring& serial) {
  QueueRaw(LineStart(serial) + " shell df", 0, jobId, subId);
}

void QueueAdbJobForward(int jobId, int subId, const std::wstring& localPort,
                        const std::wstring& remotePort, const std::wstring& serial) {
  QueueRaw(LineStart(serial) + ForwardText(localPort, remotePort), CMD_ADB2PHONE_FORWARD_PORT,
           jobId, subId);
}

void QueueAdbJobUninstall(int jobId, int subId, const std::wstring& package,
                          const std::wstring& serial) {
  // Checked before the line is built, so a name with a quote or a blank cannot add words to it.
  if (!IsValidPackageName(package)) {
    DebugLog("adb", "refused to uninstall a package with an invalid name\n");
    PostJobAdbResult(CMD_JOB_ADB_RESULT, 1, L"invalid package name", jobId, subId);
    return;
  }
  QueueRaw(LineStart(serial) + " uninstall \"" + CStringToUtf8(package) + "\"", 0, jobId, subId);
}

void QueueAdbJobCommand(int jobId, int subId, const std::wstring& arguments,
                        const std::wstring& serial) {
  // The arguments go in as they are, so blanks split them into words and the caller must quote
  // what belongs together.
  QueueRaw(LineStart(serial) + " " + CStringToAnsi(arguments), 0, jobId, subId);
}

void QueueAdbJobDevices(int jobId, int subId) {
  QueueRaw(GetQuotedAdbPath() + " devices", 0, jobId, subId);
}

// ---- narrow wrappers ----

void AdbStartActivity(const std::string& component) {
  // The empty serial makes LineStart use the phone that is current at the time of this call; the
  // other wrappers work the same way.
  QueueAdbStartActivity(AnsiToCString(component), std::wstring(), true);
}
void AdbListPackages() { QueueAdbListPackages(std::wstring()); }
void AdbForward(const std::string& localPort, const std::string& remotePort) {
  QueueAdbForward(AnsiToCString(localPort), AnsiToCString(remotePort), std::wstring(), true);
}
void AdbListInstrumentation(const std::string& package) {
  QueueAdbListInstrumentation(AnsiToCString(package), std::wstring());
}
void AdbGetProductBrand() { QueueAdbGetProductBrand(std::wstring()); }
void AdbGetProductModel() { QueueAdbGetProductModel(std::wstring()); }
void AdbBroadcast(const std::string& action, const std::string& component) {
  QueueAdbBroadcast(AnsiToCString(action), AnsiToCString(component), std::wstring());
}

/*
 * Joins the arguments into one text, asks the firewall if that text calls for it, and turns both
 * into a plan that the rest of the run carries out. The decision itself has no side effects:
 * registering, tracing, starting and waiting all happen in LauncherMain, in that order. Words are
 * looked for anywhere in the joined text and with their case, so they also match inside a longer
 * argument.
 */
#include "tools/launcher/launcher.h"

#include <objbase.h>
#include <shellapi.h>

#include <set>

#include "foundation/debug_log.h"
#include "foundation/general.h"

namespace {

const char kLauncherImage[] = "pelmarmorvane.exe";
const char kMainProgramImage[] = "pelmarmorvaneui.exe";
const char kInitializeFailed[] = "WindowsFirewallInitialize fail.\n";
constexpr DWORD kSettleMs = 1000;
constexpr DWORD kWaitStepMs = 5000;
constexpr UINT kEndedByLauncher = static_cast<UINT>(-1);

bool Has(const std::wstring& text, const wchar_t* word) { return text.find(word) != std::wstring::npos; }

const wchar_t* VerbFor(bool elevate) { return elevate ? L"runas" : L"open"; }
std::wstring ParametersFor(const std::wstring& text, bool elevate) { return elevate ? text + L" runasadmin" : text; }

// Two launchers started together end each other here; the main programs run on.
void EndOtherLaunchers() {
  std::set<DWORD> launchers;
  // The count includes this launcher, so 1 means there is no other.
  if (FindProcessesByName(kLauncherImage, &launchers) <= 1) return;
  for (DWORD id : launchers) {
    if (id == GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    // The process may have ended since the search, or may not be open to this user; either way it
    // is left out.
    if (!process) continue;
    TerminateProcess(process, kEndedByLauncher);
    CloseHandle(process);
  }
}

class ShellExecuteStarter : public ProcessStarter {
 public:
  void Start(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters) override {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Makes the shell hand back a process handle, which must then be closed. It can be null even
    // after a success, for instance when no new process was started.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOWDEFAULT;
    if (ShellExecuteExW(&info) && info.hProcess) CloseHandle(info.hProcess);
  }
};

}  // namespace

std::wstring JoinArguments(int argc, wchar_t** argv) {
  std::wstring text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += L' ';
    text += argv[i];
  }
  return text;
}

bool FirewallQueryWanted(const std::wstring& text) { return !Has(text, L"regserver") && Has(text, L"silence"); }

FirewallOutcome AskFirewall(FirewallProfile** profile) {
  *profile = nullptr;
  if (FAILED(WindowsFirewallInitialize(profile))) return FirewallOutcome::kInitialiseFailed;
  std::wstring path;
  // Without a path there is nothing to ask about, and the answer counts as authorised so that the
  // start is not elevated.
  if (!MainProgramFirewallPath(path)) return FirewallOutcome::kAuthorised;
  bool authorised = false;
  if (FAILED(IsFirewallAppAuthorized(*profile, path.c_str(), &authorised))) return FirewallOutcome::kQueryFailed;
  return authorised ? FirewallOutcome::kAuthorised : FirewallOutcome::kNotAuthorised;
}

LaunchPlan DecideLaunch(const std::wstring& text, FirewallOutcome outcome) {
  LaunchPlan plan;
  // "regserver" wins over any firewall outcome: no traces, no elevation and no wait.
  if (Has(text, L"regserver")) {
    plan.registerRule = true;
    plan.wait = false;
  } else {
    // Stays true when the firewall could not be initialised, so that case starts without
    // elevation, while a failed query elevates. For "silence" with kNotAuthorised the plan is
    // "runas" with "silence runasadmin".
    bool authorised = true;
    switch (outcome) {
      case FirewallOutcome::kInitialiseFailed:
        plan.traces.push_back(kInitializeFailed);
        break;
      case FirewallOutcome::kQueryFailed:
        plan.traces.push_back(kInitializeFailed);
        authorised = false;
        break;
      case FirewallOutcome::kNotAuthorised:
        authorised = false;
        break;
      case FirewallOutcome::kNotAsked:
      case FirewallOutcome::kAuthorised:
        break;
    }
    plan.traces.push_back(authorised ? "fire wall add.\n" : "fire wall not add.\n");
    plan.elevate = !authorised;
  }
  plan.verb = VerbFor(plan.elevate);
  plan.parameters = ParametersFor(text, plan.elevate);
  return plan;
}

ProcessStarter& ShellStarter() {
  static ShellExecuteStarter starter;
  return starter;
}

std::wstring MainProgramPath() { return AnsiToCString(GetExeDirA() + "\\PelmarMorvaneUI.exe"); }

void LaunchUi(const std::wstring& text, bool elevate, ProcessStarter& starter) {
  starter.Start(VerbFor(elevate), MainProgramPath(), ParametersFor(text, elevate));
}

int LauncherMain(int argc, wchar_t** argv) {
  // COM has to be ready before the start, as ShellExecuteExW may hand the work to shell extensions
  // that use it.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring text = JoinArguments(argc, argv);
  FirewallProfile* profile = nullptr;
  const FirewallOutcome outcome = FirewallQueryWanted(text) ? AskFirewall(&profile) : FirewallOutcome::kNotAsked;
  const LaunchPlan plan = DecideLaunch(text, outcome);
  if (plan.registerRule) RegisterFirewallRule();
  for (const std::string& line : plan.traces) DebugText(line.c_str());
  // Takes the plain text, not plan.parameters, because LaunchUi adds " runasadmin" itself and it
  // would otherwise appear twice.
  LaunchUi(text, plan.elevate);
  if (plan.wait) {
    // Gives the main program time to show up in the process list; if the first look found none,
    // the wait would end at once.
    Sleep(kSettleMs);
    EndOtherLaunchers();
    while (FindProcessesByName(kMainProgramImage) > 0) Sleep(kWaitStepMs);
  }
  ReleaseFirewallProfile(profile);
  return 0;
}

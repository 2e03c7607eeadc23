// The launcher PelmarMorvane: makes sure the main program has its firewall entry (elevating it
// when the entry is missing), starts it with the launcher's own arguments, keeps one launcher and
// waits while the main program runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/firewall/firewall.h"

// What the firewall answered for the main program's path.
enum class FirewallOutcome {
  kNotAsked,
  kInitialiseFailed,
  kQueryFailed,
  kAuthorised,
  kNotAuthorised,
};

struct LaunchPlan {
  bool registerRule = false;  // "regserver": register the entry before the start
  bool elevate = false;
  std::wstring verb;          // "open" or "runas"
  std::wstring parameters;
  bool wait = true;           // end the other launchers and wait for the main program
  std::vector<std::string> traces;
};

// The arguments (without the program's own path) joined with single blanks; quotes are not kept.
std::wstring JoinArguments(int argc, wchar_t** argv);
// Whether the firewall is to be asked: "silence" without "regserver".
bool FirewallQueryWanted(const std::wstring& text);
// The firewall's answer for the main program, through the firewall library; *profile keeps the
// profile obtained (the caller releases it at the end).
FirewallOutcome AskFirewall(FirewallProfile** profile);
// The decision from the joined text and the firewall's answer.
LaunchPlan DecideLaunch(const std::wstring& text, FirewallOutcome outcome);

// Starts a program through the shell; tests record instead.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  virtual void Start(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters) = 0;
};
ProcessStarter& ShellStarter();

// The main program's path: the launcher's folder and "\PelmarMorvaneUI.exe".
std::wstring MainProgramPath();
// Starts the main program with the text (and " runasadmin" when elevating); the outcome is
// not looked at.
void LaunchUi(const std::wstring& text, bool elevate, ProcessStarter& starter = ShellStarter());

// The whole launcher; answers 0.
int LauncherMain(int argc, wchar_t** argv);

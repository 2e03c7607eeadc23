// The main program's start-up: the state files it reads, the single instance and the hand-off of
// a second start's command line, the pending update, and the main window's message loop.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/flat_record.h"

// The command line exactly as the process received it (the text after the program's path), in
// the system code page; never replaced by the saved one.
extern std::string g_strCmdLine;

// "HALVORN_PELMARMORVANE_MUTEX"
extern const wchar_t kSingleInstanceMutexName[];

// The words of the working command line that decide the start, found as substrings,
// case-sensitively.
struct StartWords {
  bool regserver = false;
  bool runasadmin = false;
  bool silence = false;
};
StartWords FindStartWords(const std::wstring& workingCommandLine);

// HKCU "Software\Halvorn\PelmarMorvane" "InstallPath": the program folder.
void WriteInstallPath();
// "<configuration folder>\commandline.conf".
std::wstring GetCommandLineConfPath();
// The first blank-delimited word of "commandline.conf"; true when it is not empty.
bool LoadSavedCommandLine(std::wstring& word);
// Writes the text to "commandline.conf"; false only when the stream fails.
bool SaveCommandLine(const std::wstring& text);
// Starts the update that "autoupdate.conf" names when it is newer than this build and still
// matches its MD5; false when it was started (the caller then ends).
bool RunPendingUpdate(const std::wstring& workingCommandLine);
// True when another instance holds the mutex or it cannot be created; *handle gets it.
bool CreateSingleInstanceMutex(HANDLE* handle);
// The hand-off frame: the 17-byte header of command 1005 and the command line as a u16-length
// text; the header alone when that would not fit the listener's 8192 bytes.
ByteVector BuildHandOffFrame(const std::string& commandLine);
// Sends the frame to the running instance on 127.0.0.1:13806; true when every byte went out.
bool HandOffToRunningInstance(const std::string& commandLine);
// Creates the main window, shows it with the show command and runs the message loop.
int RunMainWindow(int showCommand);

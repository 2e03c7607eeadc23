// The adb command queue and its worker: one thread takes the queued command lines out of a ring
// of 32 slots, runs each through the in-process adb client and posts the outcome by the command's
// route. While idle it checks about every 1.6 s that an adb server runs and starts the adb
// executable as one when none does.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/mimsa_lock.h"

class AppContext;

// Sequence ids of the two routes that are not job routes.
constexpr int kAdbRouteNormal = -1;
constexpr int kAdbRouteDriver = -2;

struct AdbCommand {
  std::string commandLine;
  int32_t keepLineEnds = 0;
  int32_t rawRun = 0;        // 1: run and post the output; 0: property query
  int32_t statusNumber = 0;  // the logic window's status number when queued (key 42)
  std::string serial;        // property queries: the serial as the caller gave it
  std::string property;      // property queries: the property name
  int32_t sequenceId = -1;   // -1 normal, -2 driver, other: the job id
  int32_t subId = -1;
  int32_t resultId = 0;
};

class AdbCommandRing {
 public:
  static constexpr int kSlots = 32;
  // Both under the adb command lock (the callers hold it).
  bool Push(const AdbCommand& command);
  bool Pop(AdbCommand& command);

 private:
  struct Slot {
    uint8_t free = 1;
    AdbCommand command;
  };
  Slot slots_[kSlots];
  int write_ = 0;
  int read_ = 0;
};

// Guards the ring; held for the whole run of a property query.
mimsa::lock::critical_section& AdbCommandLock();
// Set by the logic window at shutdown: the worker ends and posts nothing more.
std::atomic<uint8_t>& AdbWorkerStopFlag();

// The output a refused command answers with.
constexpr const wchar_t* kAdbQueueFullText = L"error: adb queue full";

// Queue a command (status number read now). False, the command dropped and logged, when the
// ring is full; a command of the normal or a job route is then answered at once with status 1
// and kAdbQueueFullText by its route (the driver route gets nothing).
bool PushAdbCommand(const std::string& commandLine, int keepLineEnds, int rawRun,
                    const std::string& serial, const std::string& property, int sequenceId,
                    int subId, int resultId);
bool QueueAdbCommand(const std::string& commandLine, int resultId, int keepLineEnds, int rawRun,
                     const std::string& serial, const std::string& property, int sequenceId,
                     int subId);
// Takes the oldest waiting command under the lock (the worker's step); false when none waits.
bool PopAdbCommand(AdbCommand& command);

// Keeps the context, installs the output target of the adb client and starts the worker. False
// when the thread could not be made.
bool StartAdbCommandThread(AppContext* context);
// The context the result routes post through, which StartAdbCommandThread sets; tests that run
// the commands themselves, with no worker, set it here (null: results go nowhere).
void SetAdbResultContext(AppContext* context);
// Waits for the worker to end after the stop flag was set; true when it ended in time.
bool WaitAdbCommandThread(DWORD milliseconds);

// The result routes.
void PostAdbResult(int status, const wchar_t* output, int statusNumber, int resultId);
void PostJobAdbResult(int commandId, int status, const wchar_t* output, int jobId, int subId);

// The worker's steps, on the worker thread.
void RunAdbRawCommand(int count, char** words, const AdbCommand& command);
void RunAdbPropertyCommand(const AdbCommand& command);

// True when a process of the adb executable's name runs or 127.0.0.1:5037 cannot be taken.
bool IsAdbServerRunning();
// Starts the adb executable hidden with "start-server", never with an error dialog; false when
// the file is missing or the start failed.
bool StartAdbServerProcess();
// Ends every running process of the adb executable's name; the number found.
int EndAdbServerProcesses();

// ---- seams ----

// The adb client entry the worker calls (adb of the debug-bridge host unless a test puts its own).
typedef int (*AdbClientEntry)(int count, char** words);
void SetAdbClientEntry(AdbClientEntry entry);

// The shared command output text (the worker's, filled by the output sink during a run).
std::string& AdbCommandOutput();

// Dropped commands since start (a full ring).
uint32_t AdbDroppedCommands();

// The job engine's records: the data of a job, of a step and of an event (JobData), the answer
// of a step and the outcome handed to a finish command (ActionResult), an event for a waiting
// step (JobEvent) and the control part of a step (JobActionInfo). JobData and ActionResult travel
// in packets under the keys below, in their flat forms.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/flat_record.h"

// Packet keys of a step command and of a finish command.
enum JobPacketKey : int32_t {
  kKeyJobData = 36,       // the job's JobData
  kKeyStepData = 37,      // the step's JobData; its index is the next step's action id
  kKeyActionResult = 38,  // the handler's ActionResult; the outcome for a finish command
};

// What a step's answer tells the engine to do.
enum ActionCode : int32_t {
  kActionDone = 0,      // drop the step
  kActionFailed = 1,    // end the job with the answer's finish id
  kActionAgain = 2,     // run the same step again at once
  kActionWait = 3,      // keep the step; it runs again in a later pass
  kActionDoneSkip = 4,  // drop the step and the one after it
};

// The outcome a finish command is given.
enum JobFinishId : int32_t {
  kFinishSuccess = 0,
  kFinishBadCode = 1,     // the step answered a code other than 0-4
  kFinishNotTaken = 2,    // no channel took the step's command, or it wrote no answer
  kFinishTimedOut = 4,
};

// What a step waits for; 0 waits for nothing.
enum JobEventKind : int32_t {
  kJobEventNone = 0,
  kJobEventAdbResult = 1,       // an adb job call's result; id = the waiting step's action id
  kJobEventGameList = 2,        // replies of the hall app match by kind alone
  kJobEventHallInfo = 3,
  kJobEventInstalledApps = 4,
  kJobEventUninstallReport = 5,
};

constexpr char kJobFinishSuccessText[] = "JOB FINISH SUCCESS";
constexpr char kJobTimeoutSuffix[] = " - JOB_FINISH_ACTION_TIMEOUT";

struct JobData {
  // An optional object; no record the program makes carries one. Only its value travels: the
  // flag says who would own it, and nothing here deletes it.
  void* object = nullptr;
  bool owns = false;
  uint32_t value = 0;   // the adb status of an adb result; the file number of a compressed uninstall
  uint64_t id = 0;      // the 64-bit game id of an uninstall
  std::string text;     // the output of an adb result; the package name of a package uninstall
  int32_t index = -1;   // in the step data a step command gets: the next step's action id, or -1

  // Fields in order: u32 value, u64 id, string text, u8 owns, u64 object (widened with its
  // sign), u32 index. A text too long for the format refuses the record (empty output).
  void Serialize(ByteVector& out) const;
  // The object from the low 32 bits, owns from a non-zero byte.
  void Deserialize(PacketReader& reader);
};

struct ActionResult {
  int32_t code = -1;
  int32_t nextCommand = -1;   // not -1: the step's command becomes this one
  int32_t ready = -1;         // not -1: the step's ready flag becomes (ready != 0)
  int32_t awaitedKind = -1;   // not -1: the step's awaited kind becomes this one
  int64_t timeout = -2;       // ms; taken by a step that has none
  int32_t failedCommand = -1; // the command whose time-out ended the job
  int32_t jobParameter = 0;   // set when the job finishes
  int32_t finishId = 0;
  std::string text;
  int64_t delay = 0;          // ms; above 0 the job pauses this long before its next step

  // Fields in order: u32 code, next command, ready, awaited kind, u64 time-out, u32 failed
  // command, job parameter, finish id, string text, u64 delay.
  void Serialize(ByteVector& out) const;
  void Deserialize(PacketReader& reader);
};

struct JobEvent {
  int32_t id = 0;
  int32_t kind = kJobEventNone;
  JobData data;
};

struct JobActionInfo {
  int32_t actionId = -1;
  int32_t command = -1;           // -1 in a retry part that is not used
  int32_t awaitedKind = kJobEventNone;
  bool ready = false;             // may run although it waits for an event or a time-out runs
  int64_t startTime = 0;          // clock count at which the current wait began; 0 not started
  int64_t timeout = 0;            // ms; 0 (or below) none
  int32_t maxRetries = 0;
  int32_t retryCount = 0;
};

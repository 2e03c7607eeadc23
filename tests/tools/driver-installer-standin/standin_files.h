// What the stand-in driver installer (ostrel_standin.exe, copied as Ostrel32.exe and Ostrel64.exe)
// and the tests that start it share: the plan a test writes beside the program, and the record
// the program keeps in its current folder beside "ulog.txt".
//
// Plan "ostrel-plan.txt", one line per device instance id, tab-separated:
//   <instance id> TAB <exit code> TAB <run time in ms, or "stop" to run until stopped>
// An id without a line gives exit code 1 at once (nothing updated).
//
// Record "ostrel-record.txt", one line per event, appended as it happens:
//   listening                 the stop port is open
//   port-taken                the stop port could not be taken; a stop packet went to its holder
//   received <hex bytes>      what one accepted connection sent, then "stop" or "ignored"
//   stop | ignored
//   exit <code>
#pragma once

#include <windows.h>

#include <string>
#include <vector>

constexpr char kStandinPlanFile[] = "ostrel-plan.txt";
constexpr char kStandinRecordFile[] = "ostrel-record.txt";
constexpr char kStandinLogFile[] = "ulog.txt";
constexpr int kStandinRunUntilStopped = -1;

struct StandinPlanLine {
  std::string instanceId;
  int exitCode = 1;
  int runMs = 0;  // kStandinRunUntilStopped: until a stop packet arrives
};

// The plan's text for the given lines.
inline std::string StandinPlanText(const std::vector<StandinPlanLine>& lines) {
  std::string text;
  for (const StandinPlanLine& line : lines) {
    text += line.instanceId + "\t" + std::to_string(line.exitCode) + "\t" +
            (line.runMs == kStandinRunUntilStopped ? std::string("stop") : std::to_string(line.runMs)) + "\r\n";
  }
  return text;
}

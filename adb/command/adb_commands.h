// The program's adb command lines: each builder assembles one line that begins with the quoted
// path of the adb executable beside the program, adds the device option where the command concerns
// one phone, and queues it on the adb worker with the route of its result. Also the serial of the
// current phone.
#pragma once

#include <string>

#include "adb/command/adb_command_line.h"

// ---- the current device ----

void SetAdbDeviceSerial(const std::wstring& serial);
void SetAdbDeviceSerialA(const std::string& serial);  // ANSI code page
std::wstring GetAdbDeviceSerial();

// " -s " and the given serial, or the current one when the given one is empty; empty when both are.
std::wstring BuildAdbSerialOption(const std::wstring& serial);

// Android package-name syntax: two or more dot-separated parts, each a letter followed by letters,
// digits or underscores, at most 255 characters in all. Names from the phone or the server reach
// shell lines; nothing else is let through.
bool IsValidPackageName(const std::wstring& name);

// ---- builders (results come back later by their routes) ----

void QueueAdbInstall(const std::wstring& packagePath, bool preferredLocation,
                     const std::wstring& serial);
void QueueAdbStartActivity(const std::wstring& component, const std::wstring& serial, bool raw);
void QueueAdbMemSize();
void QueueAdbSdSize();
void QueueAdbForward(const std::wstring& localPort, const std::wstring& remotePort,
                     const std::wstring& serial, bool raw);
void QueueAdbPush(const std::wstring& source, const std::wstring& destination,
                  const std::wstring& serial);
void QueueAdbListPackages(const std::wstring& serial);
void QueueAdbListInstrumentation(const std::wstring& package, const std::wstring& serial);
void QueueAdbBroadcast(const std::wstring& action, const std::wstring& component,
                       const std::wstring& serial);
void QueueAdbMkdir(const std::wstring& folder, int resultId, const std::wstring& serial);
void QueueAdbKillServer(bool raw);
// Sequence -1: the result goes onto the bus; -2: to the logic window as the driver flow's answer.
void QueueAdbDevices(int sequenceId);
void QueueAdbGetProp(const std::wstring& property, const std::wstring& serial, int resultId);
void QueueAdbGetProductDevice(const std::wstring& serial);
void QueueAdbGetProductModel(const std::wstring& serial);
void QueueAdbGetProductBrand(const std::wstring& serial);

// Job calls: the result goes back to the adb manager as CMD_JOB_ADB_RESULT with the job id.
void QueueAdbJobGetModel(int jobId, int subId, const std::wstring& serial);
void QueueAdbJobDf(int jobId, int subId, const std::wstring& serial);
void QueueAdbJobForward(int jobId, int subId, const std::wstring& localPort,
                        const std::wstring& remotePort, const std::wstring& serial);
// A package name that is not a valid Android package name is not queued: the job gets a failed
// result at once, so it need not wait for its time-out.
void QueueAdbJobUninstall(int jobId, int subId, const std::wstring& package,
                          const std::wstring& serial);
void QueueAdbJobCommand(int jobId, int subId, const std::wstring& arguments,
                        const std::wstring& serial);
void QueueAdbJobDevices(int jobId, int subId);

// Narrow wrappers of the hall bring-up: ANSI texts, the current device.
void AdbStartActivity(const std::string& component);
void AdbListPackages();
void AdbForward(const std::string& localPort, const std::string& remotePort);
void AdbListInstrumentation(const std::string& package);
void AdbGetProductBrand();
void AdbGetProductModel();
void AdbBroadcast(const std::string& action, const std::string& component);

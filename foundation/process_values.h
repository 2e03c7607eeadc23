// Process-wide values that the adb command layer reads before the logic window exists, each with
// the setter through which the subsystem that learns it writes it. Reads and writes are atomic, so
// any thread may use them without a lock.
#pragma once

#include <cstdint>

// The logic window's status number (3 at program start); the adb worker copies it into every
// queued command and it comes back as key 42 of the adb results.
int32_t GetStatusNumber();
void SetStatusNumber(int32_t value);

// 1 when the phone's storage listing showed both SD-card sizes, else 0 (0 at start).
uint8_t GetPhoneSdCardFlag();
void SetPhoneSdCardFlag(uint8_t value);

// The phone's SDK level as the phone link reported it (0 until then).
int32_t GetPhoneSdkLevel();
void SetPhoneSdkLevel(int32_t value);

// The phone's free internal storage in bytes, set by the hall bring-up (0 until then).
uint64_t GetPhoneFreeInternalStorage();
void SetPhoneFreeInternalStorage(uint64_t bytes);

// The hall bring-up's finding: the hall app is on the phone (false until a hall check ran).
bool GetHallAppPresent();
void SetHallAppPresent(bool value);

// Set by the hall bring-up whenever it has the hall package fetched; tested and cleared by the
// logic window.
bool GetHallDownloadRequested();
void SetHallDownloadRequested(bool value);

// Set by the logic window when its hall install succeeded, cleared when the phone goes away; the
// hall bring-up then takes the hall as present and recent.
bool GetHallInstalledThisConnection();
void SetHallInstalledThisConnection(bool value);

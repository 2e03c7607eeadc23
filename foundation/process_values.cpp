/*
 * Keeps each value in its own file-local atomic, reached only through its getter and setter. Loads
 * and stores use the default sequentially consistent order, so a thread that sees a newly stored
 * value also sees what the writer stored before it. The values are not tied together: a reader
 * that takes two of them may get one from before an update and one from after it.
 */
#include "foundation/process_values.h"

#include <atomic>

namespace {

// Constant initialisation sets these before any dynamic initialiser runs.
std::atomic<int32_t> g_statusNumber{3};
std::atomic<uint8_t> g_phoneSdCardFlag{0};
std::atomic<int32_t> g_phoneSdkLevel{0};
std::atomic<uint64_t> g_phoneFreeInternalStorage{0};
std::atomic<bool> g_hallAppPresent{false};
std::atomic<bool> g_hallDownloadRequested{false};
std::atomic<bool> g_hallInstalledThisConnection{false};

}  // namespace

int32_t GetStatusNumber() { return g_statusNumber.load(); }
void SetStatusNumber(int32_t value) { g_statusNumber.store(value); }

uint8_t GetPhoneSdCardFlag() { return g_phoneSdCardFlag.load(); }
void SetPhoneSdCardFlag(uint8_t value) { g_phoneSdCardFlag.store(value); }

int32_t GetPhoneSdkLevel() { return g_phoneSdkLevel.load(); }
void SetPhoneSdkLevel(int32_t value) { g_phoneSdkLevel.store(value); }

uint64_t GetPhoneFreeInternalStorage() { return g_phoneFreeInternalStorage.load(); }
void SetPhoneFreeInternalStorage(uint64_t bytes) { g_phoneFreeInternalStorage.store(bytes); }

bool GetHallAppPresent() { return g_hallAppPresent.load(); }
void SetHallAppPresent(bool value) { g_hallAppPresent.store(value); }

bool GetHallDownloadRequested() { return g_hallDownloadRequested.load(); }
void SetHallDownloadRequested(bool value) { g_hallDownloadRequested.store(value); }

bool GetHallInstalledThisConnection() { return g_hallInstalledThisConnection.load(); }
void SetHallInstalledThisConnection(bool value) { g_hallInstalledThisConnection.store(value); }

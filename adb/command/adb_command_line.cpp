// The adb executable beside the program and the splitter of a queued line into words: what the
// builders and the worker both need.
#include "adb/command/adb_command_line.h"

#include <string.h>

#include <vector>

#include "foundation/general.h"
#include "foundation/mimsa_lock.h"

namespace {

// Keeps the executable's name behind one lock and builds the path from it at each call, so a new
// name shows in the next path built. Builders start their lines with the quoted path.
// SplitCommandLine later undoes the quoting, and its result must go to FreeArgv with the count it
// returned.
mimsa::lock::critical_section& NameLock() {
  static mimsa::lock::critical_section lock;
  return lock;
}

std::string& ExecutableName() {
  static std::string name = "norb.exe";
  return name;
}

}  // namespace

const char* GetAdbExecutableName() {
  mimsa::lock::scoped_lock<> guard(NameLock());
  return ExecutableName().c_str();
}

void SetAdbExecutableName(const char* fileName) {
  mimsa::lock::scoped_lock<> guard(NameLock());
  // A null or empty name brings back the default.
  ExecutableName() = fileName && *fileName ? fileName : "norb.exe";
}

std::string GetAdbExecutablePath() { return GetExeDirA() + "\\" + GetAdbExecutableName(); }

std::string GetQuotedAdbPath() { return "\"" + GetAdbExecutablePath() + "\""; }

// ---- words ----

int SplitCommandLine(const char* text, char*** words, int keepLineEnds) {
  std::vector<std::string> found;
  if (text) {
    size_t start = 0;
    size_t i = 0;
    bool quoted = false;
    for (; text[i]; i++) {
      char c = text[i];
      if (!keepLineEnds && (c == '\r' || c == '\n')) break;
      if (c == '"') {
        if (!quoted) {
          quoted = true;
        } else {
          if (i > start) found.emplace_back(text + start, i - start);
          quoted = false;
        }
        start = i + 1;
      } else if (!quoted && (c == ' ' || c == '\t')) {
        if (i > start) found.emplace_back(text + start, i - start);
        start = i + 1;
      }
    }
    // The last word has no separator after it, so it is taken here: "shell df" yields "shell" in
    // the loop and "df" here.
    if (i > start) found.emplace_back(text + start, i - start);
  }
  char** array = new char*[found.size() + 1];
  for (size_t k = 0; k < found.size(); k++) {
    array[k] = new char[found[k].size() + 1];
    memcpy(array[k], found[k].c_str(), found[k].size() + 1);
  }
  // The closing null is not counted: two words fill three slots, and null text gives 0 words and
  // one slot.
  array[found.size()] = nullptr;
  *words = array;
  return static_cast<int>(found.size());
}

void FreeArgv(int count, char** words) {
  if (!words) return;
  for (int i = 0; i < count; i++) delete[] words[i];
  delete[] words;
}

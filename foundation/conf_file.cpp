/*
 * Reads text lines of keys and values into one flat map, answers lookups from it and writes the
 * map back through a temporary file. Load drops over-long lines and comments, then hands the rest
 * to ParseLine, which stores an entry or changes the section that prefixes later keys. Lookups and
 * setters touch only memory, so a change reaches the disk only through Save.
 */
#include "foundation/conf_file.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <vector>

namespace {

const char kBlanks[] = " \t";

}  // namespace

ConfFile::ConfFile(const std::string& path) : path_(path) { Load(path); }

int ConfFile::Load(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return static_cast<int>(entries_.size());
  // Without this, keys ahead of the first header would inherit the section that an earlier load
  // ended in.
  section_.clear();
  // Room for the longest line, the carriage return Save puts after it, its line feed and the
  // terminating zero.
  std::vector<char> buf(kMaxLine + 3);
  while (fgets(buf.data(), static_cast<int>(buf.size()), f) != nullptr) {
    size_t len = strlen(buf.data());
    bool complete = len > 0 && buf[len - 1] == '\n';
    if (!complete && len == buf.size() - 1) {
      // Too long for the format: drop the rest of it too, so that its tail never reads as a
      // line of its own.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    if (complete) buf[--len] = '\0';
    // The carriage return that Save adds does not count toward the limit: 10239 bytes of text plus
    // the return still pass, 10240 bytes of text do not.
    size_t content = (len > 0 && buf[len - 1] == '\r') ? len - 1 : len;
    if (content > kMaxLine) continue;
    if (len == 0) continue;
    std::string line(buf.data(), len);
    size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || line[first] == ';') continue;
    // Cutting at the last ';' undoes the guard Save adds: "k = a;b ;" becomes "k = a;b ", and
    // ParseLine trims the blank.
    size_t comment = line.rfind(';');
    if (comment != std::string::npos) line.erase(comment);
    ParseLine(line);
  }
  fclose(f);
  return static_cast<int>(entries_.size());
}

void ConfFile::ParseLine(const std::string& line) {
  size_t eq = line.find('=');
  if (eq != std::string::npos) {
    size_t keyStart = line.find_first_not_of(kBlanks);
    if (keyStart >= eq) return;
    size_t keyEnd = line.find_last_not_of(kBlanks, eq - 1);
    std::string key = line.substr(keyStart, keyEnd - keyStart + 1);
    // After "[net]" the line "port = 80" is stored as "net.port". Save writes that full name
    // without a header, and it loads back to the same key.
    if (!section_.empty()) key = section_ + "." + key;
    std::string value;
    size_t valueStart = line.find_first_not_of(kBlanks, eq + 1);
    if (valueStart != std::string::npos) {
      size_t valueEnd = line.find_last_not_of(" \t\r");
      // For "k =\r" the value search starts at the return, index 3, while the last character kept
      // is '=' at index 2, so the value stays empty.
      if (valueEnd != std::string::npos && valueEnd >= valueStart) {
        value = line.substr(valueStart, valueEnd - valueStart + 1);
      }
    }
    entries_[key] = value;
    return;
  }
  size_t close = line.find(']');
  size_t open = line.find('[');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    section_ = line.substr(open + 1, close - open - 1);
  }
}

const char* ConfFile::GetString(const std::string& key, const char* def) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? def : it->second.c_str();
}

// The default serves only a missing key; a stored text that is no number gives 0.
long ConfFile::GetInt(const std::string& key, long def) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? def : atol(it->second.c_str());
}

unsigned long ConfFile::GetUInt(const std::string& key, unsigned long def) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? def : strtoul(it->second.c_str(), nullptr, 10);
}

void ConfFile::SetString(const std::string& key, const std::string& value) { entries_[key] = value; }

void ConfFile::SetInt(const std::string& key, int32_t value) {
  entries_[key] = std::to_string(value);
}

void ConfFile::SetShort(const std::string& key, int value) {
  entries_[key] = std::to_string(static_cast<int16_t>(value));
}

void ConfFile::Save() {
  if (path_.empty()) return;
  std::string tmp = path_ + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  bool ok = true;
  for (const auto& entry : entries_) {
    // The reader cuts every line at its last ';'. A line that holds one gets a trailing empty
    // comment, so that only the comment is cut and the text before it survives.
    bool guard = entry.first.find(';') != std::string::npos ||
                 entry.second.find(';') != std::string::npos;
    if (fprintf(f, "%s = %s%s\r\n", entry.first.c_str(), entry.second.c_str(),
                guard ? " ;" : "") < 0) {
      ok = false;
    }
  }
  // Empties the C buffer, then the system's cache, so that the new text is on disk before the
  // rename makes it the real file.
  if (fflush(f) != 0 || _commit(_fileno(f)) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok || !MoveFileExA(tmp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(tmp.c_str());
  }
}

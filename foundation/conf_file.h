// Text configuration files of "key = value" lines ("autoupdate.conf", "wifi.txt",
// "downloadappinfo", "dlconfig.conf", ...), in the ANSI code page.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ConfFile {
 public:
  // Keeps the path and loads it; a missing file gives an empty map. The destructor does not save.
  explicit ConfFile(const std::string& path);

  // Adds the entries of the file to the map (the last line of a key wins); answers the count.
  int Load(const std::string& path);

  // The stored text, valid until the entry changes, or def when the key is missing.
  const char* GetString(const std::string& key, const char* def) const;
  long GetInt(const std::string& key, long def) const;                  // atol of the value
  unsigned long GetUInt(const std::string& key, unsigned long def) const;  // strtoul, base 10

  void SetString(const std::string& key, const std::string& value);
  void SetInt(const std::string& key, int32_t value);
  // Written as the value taken as a signed 16-bit number (40000 becomes -25536).
  void SetShort(const std::string& key, int value);

  // Rewrites the file with every entry, in key order. The new text goes to "<path>.tmp" first and
  // then replaces the file, so a crash leaves either the old or the new file, never a cut one.
  void Save();

  // Longest line, in bytes, that the format holds; longer lines are ignored whole.
  static const size_t kMaxLine = 10239;

 private:
  void ParseLine(const std::string& line);

  std::string section_;
  std::map<std::string, std::string> entries_;
  std::string path_;
};

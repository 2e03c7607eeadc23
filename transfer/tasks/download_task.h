// DownloadTask: one download as the download channels run it (address, transfer options, the
// block range of a segment and the download record it came from), and the file record made
// from it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/dl_file_info.h"
#include "protocol/server_records.h"

struct DownloadTask {
  std::string url;
  std::string option;
  std::vector<std::pair<std::string, std::string>> headers;  // (name, value)
  std::string user;
  std::string password;  // kept in memory only
  std::string extra;     // not used by the transfer
  uint32_t firstBlock = 0;
  uint32_t endBlock = 0;  // exclusive; 0 up to the end of the file
  GameDownloadRecord record;

  DownloadTask() = default;
  // The address and the further text; everything else empty, blocks 0 and 0, a default record.
  DownloadTask(const std::string& address, const std::string& text) : url(address), extra(text) {}
};

// Resets `info`, fills it from the query of the task's address (ParseDownloadUrl) and then takes
// over the fields of the task's download record; the MD5 only when it is exactly 32 characters
// long. Never fails. Returns `info`.
DlFileInfo& FillDownloadFileInfo(DlFileInfo& info, const DownloadTask& task);

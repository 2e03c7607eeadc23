/*
 * Builds the file record of a download from two sources, the query of its address and its download
 * record, with the record's fields written last so that they win.
 */
#include "transfer/tasks/download_task.h"

DlFileInfo& FillDownloadFileInfo(DlFileInfo& info, const DownloadTask& task) {
  info = ParseDownloadUrl(task.url);
  const GameDownloadRecord& record = task.record;
  info.url = task.url;
  info.gameId = record.gameId;
  // An MD5 of any other length leaves the value ParseDownloadUrl produced in place.
  if (record.md5.size() == 32) info.md5 = record.md5;
  info.kind = static_cast<int32_t>(record.kind);
  info.text7 = record.text3;
  info.text8 = record.text4;
  info.installType = static_cast<int32_t>(record.number7);
  info.gameName = record.gameName;
  info.screenSizes = record.screenSize;
  info.altScreenSize = record.phoneResolution;
  info.packageName = record.packageName;
  info.extendedId = record.number13;
  info.wifiValueA = static_cast<int32_t>(record.number14);
  info.noCheckFlag = static_cast<int32_t>(record.flag15);
  info.wifiValueB = static_cast<int32_t>(record.number16);
  info.version = record.version;
  info.size = record.size;
  info.sourceTag = record.sourceTag;
  return info;
}

// "start.conf": the last start response, exactly as StartRspInfo::Serialize writes it.
#include "foundation/replace_file.h"
#include "protocol/server_records.h"

namespace {
std::string StartConfPath(const std::string& configDir) { return configDir + "\\start.conf"; }
}  // namespace

bool SaveStartConf(const std::string& configDir, const StartRspInfo& info) {
  ByteVector bytes;
  // A record whose texts the format cannot hold ends here, before the file is touched, so the
  // earlier start.conf stays.
  if (!info.Serialize(bytes)) return false;
  return WriteFileReplacing(StartConfPath(configDir), bytes);
}

bool LoadStartConf(const std::string& configDir, StartRspInfo& info) {
  ByteVector bytes;
  // A false from here leaves info unchanged, while a false from Deserialize may leave it partly
  // filled.
  if (!ReadWholeFile(StartConfPath(configDir), bytes)) return false;
  return info.Deserialize(bytes);
}

/*
 * Turns a scheme link or a page request into a listed task, and for a scheme link also into a
 * start-download command. A link is decoded first, so one without usable text changes nothing; its
 * descriptor then yields the task, and its address goes out with the command. Page requests carry
 * their game id in the address query and post no command here. The functions keep no state between
 * calls: every effect goes through the target passed in.
 */
#include "logic/task_requests.h"

#include <cstdlib>
#include <cstring>

#include "foundation/command_ids.h"
#include "foundation/debug_log.h"
#include "foundation/flat_record.h"
#include "foundation/general.h"
#include "foundation/md5.h"
#include "logic/scheme_link.h"
#include "protocol/server_records.h"

const char kSchemeLinkSource[] = "commWeb";

namespace {

// The download channel reads a start request's record from a buffer of at most this size.
constexpr uint32_t kDownloadRequestBytes = 20480;

}  // namespace

// Writes out only on success, so a caller's link stays untouched after false. Only the first blank
// splits: "u d e" gives address "u" and descriptor "d e".
bool DecodeSchemeLink(const std::string& link, SchemeLink& out) {
  std::string text = link;
  if (!IsProtocolUrl(text)) return false;
  const size_t prefixLength = std::strlen(kSchemePrefix);
  const std::string encoded = text.size() > prefixLength ? text.substr(prefixLength) : std::string();
  size_t decodedLength = 0;
  unsigned char* decoded = Base64Decode(encoded.c_str(), encoded.size(), &decodedLength);
  std::string plain;
  if (decoded != nullptr) {
    plain.assign(reinterpret_cast<const char*>(decoded), decodedLength);
    std::free(decoded);
  }
  // The string was filled by length and may hold embedded NULs; cutting at the first keeps
  // trailing bytes out of the descriptor.
  const size_t nul = plain.find('\0');
  if (nul != std::string::npos) plain.erase(nul);
  if (plain.empty()) return false;
  const size_t blank = plain.find(' ');
  if (blank == std::string::npos) {
    out.address.clear();
    out.descriptor = plain;
  } else {
    out.address = plain.substr(0, blank);
    out.descriptor = plain.substr(blank + 1);
  }
  return true;
}

bool HandleProtocolUrl(TaskRequestTarget& target, const std::string& text) {
  std::string copy = text;
  if (!IsProtocolUrl(copy)) return false;
  SchemeLink link;
  if (!DecodeSchemeLink(copy, link)) {
    // An empty task and an empty download would only clutter the task list.
    DebugLog("SchemeLink", "link ignored: its Base64 part holds no text");
    return false;
  }
  // Parsed here for the package name and MD5 of the download; AddWebTask parses again for its own
  // record, and its game-name fallback does not reach this one.
  const DlFileInfo info = ParseDownloadUrl(link.descriptor, nullptr, true);
  AddWebTask(target, link.descriptor);
  PostSchemeDownload(target, info.packageName, link.address, info.md5);
  return true;
}

void AddWebTask(TaskRequestTarget& target, const std::string& descriptor) {
  DlFileInfo record = ParseDownloadUrl(descriptor, nullptr, true);
  record.kind = kDlKindGame;
  record.url = descriptor;
  if (record.packageName.empty()) record.packageName = record.gameName;
  record.sourceTag = kSchemeLinkSource;
  target.AddTask(record, true);
}

void PostSchemeDownload(TaskRequestTarget& target, const std::string& packageName,
                        const std::string& address, const std::string& md5) {
  GameDownloadRecord record;
  record.url = address;
  record.packageName = packageName;
  record.kind = kDlKindSchemeLink;
  if (IsMd5Text(md5)) record.md5 = md5;
  ByteVector flat;
  if (!record.Serialize(flat)) {
    DebugLog("SchemeLink", "download not posted: its record cannot be written");
    return;
  }
  // The writer works in this fixed buffer, and a used count of 0 is taken as a record that did not
  // fit. Only the used bytes are posted, not the whole buffer.
  ByteVector memory(kDownloadRequestBytes);
  PacketWriter writer(memory);
  writer.WriteBuffer(flat);
  if (writer.used == 0) {
    DebugLog("SchemeLink", "download not posted: its record is too long");
    return;
  }
  target.PostCommand(CMD_STARTDL, memory.data(), static_cast<int>(writer.used));
}

std::string AppendGameIdQuery(const std::string& address, int gameId) {
  std::string text = address;
  // For id 0, "a?x=1" becomes "a?x=1&dlgameid=0&urltype=hall"; for id 7, "a" becomes
  // "a?dlgameid=7".
  text += address.find('?') == std::string::npos ? "?" : "&";
  text += "dlgameid=" + std::to_string(gameId);
  if (gameId == 0) text += "&urltype=hall";
  return text;
}

int AddHallOrGameTask(TaskRequestTarget& target, int gameId, const std::string& address,
                      const std::string& source) {
  // The id must be in the address before parsing, since no field is set from it afterwards except
  // the kind.
  DlFileInfo record = ParseDownloadUrl(AppendGameIdQuery(address, gameId), nullptr, false);
  record.kind = gameId != 0 ? kDlKindGame : kDlKindHall;
  record.sourceTag = source;
  target.AddTask(record, true);
  return gameId;
}

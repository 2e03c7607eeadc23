// How scheme links and the page's download requests become tasks of the logic window's task list
// and downloads on the bus. The logic window answers the two things asked of it here (its task
// list's AddTask, the kernel's PostCommand); its own HandleProtocolUrl, AddWebTask,
// PostSchemeDownload and AddHallOrGameTask call these.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/dl_file_info.h"

// Marks a task that came from a scheme link.
extern const char kSchemeLinkSource[];  // "commWeb"

class TaskRequestTarget {
 public:
  // The task list's AddTask: adds the task, or restarts the one of the same identity.
  virtual void AddTask(const DlFileInfo& record, bool listed) = 0;
  // The channel kernel's PostCommand.
  virtual void PostCommand(uint32_t commandId, const void* data, int length) = 0;

 protected:
  ~TaskRequestTarget() = default;
};

// What a scheme link carries once decoded: the download address (empty when the text had no
// blank) and the download descriptor.
struct SchemeLink {
  std::string address;
  std::string descriptor;
};

// Decodes the Base64 part after the prefix of a text IsProtocolUrl accepted (quotes already
// removed). The decoded bytes hold no terminator: they are read within their decoded length, up
// to a first NUL, as a narrow text, which splits at its first blank. False when the text is no
// link or its Base64 part yields no text.
bool DecodeSchemeLink(const std::string& link, SchemeLink& out);

// One scheme link: a task for its descriptor and the download of its address. A text that is no
// link, or whose Base64 part does not decode, adds nothing and posts nothing. False then.
bool HandleProtocolUrl(TaskRequestTarget& target, const std::string& text);

// The scheme-link task: the descriptor parsed with its game name decoded, kind game, the whole
// descriptor as its address (a web task downloads it), the game name standing in for a missing
// package name, source "commWeb"; listed.
void AddWebTask(TaskRequestTarget& target, const std::string& descriptor);

// The scheme-link download (769, a download record of kind 6). The descriptor's MD5, when it is
// one (32 hexadecimal digits), goes with it so the download is checked against it; a link
// without one is still downloaded.
void PostSchemeDownload(TaskRequestTarget& target, const std::string& packageName,
                        const std::string& address, const std::string& md5 = std::string());

// The address with "?" (or "&" when it has one) and "dlgameid=<id>" appended, and
// "&urltype=hall" after it for id 0, the phone's hall app.
std::string AppendGameIdQuery(const std::string& address, int gameId);

// The page's start, restart and update requests: a listed task of kind game, or of kind hall app
// for id 0, with the given source tag. Answers the game id.
int AddHallOrGameTask(TaskRequestTarget& target, int gameId, const std::string& address,
                      const std::string& source);

// CDownloadMgr: the download channel of the bus. Every download is requested from it with
// CMD_STARTDL; it keeps one task manager per running download, keyed by the URL text, stops
// downloads on request, forgets a task manager when its download has ended, keeps the game-hall
// app's download information and starts the hall download when asked, and owns
// "dlconfig.conf", which all its task managers share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/channel.h"
#include "foundation/mimsa_memory.h"
#include "foundation/statemachine.h"
#include "transfer/tasks/task_mgr.h"

class ConfFile;

// Keys of the download channel's commands.
enum DownloadMgrKey : int32_t {
  kKeyDlHallAddress = 1,   // buffer: big-endian u16 length and the hall app's URL (773)
  kKeyDlUrl = 2,           // string: a download's URL text (775, 771, 770)
  kKeyDlGameId = 13,       // i32: the game id of a stopped download (1008)
  kKeyDlRecord = 17,       // GameDownloadRecord (769)
  kKeyDlHallMd5 = 24,      // string (773)
  kKeyDlHallTakeNew = 25,  // u8: 1 = take the new hall information (773)
};

class CDownloadMgr : public CChannel {
 public:
  enum FSM_STATE { kRunning = 0, kExclusive = 1, kEnded = 2 };
  using Machine = mimsa::flowcontrol::packet_statemachine<CDownloadMgr>;

  // `configDir` holds "dlconfig.conf"; empty means the user's AppData configuration folder.
  explicit CDownloadMgr(AppContext* context, const std::string& configDir = std::string(),
                        const TaskFolders& folders = TaskFolders(),
                        const TaskMgrTiming& timing = TaskMgrTiming());
  ~CDownloadMgr() override;

  // Stops every task manager's transfers; the task managers stay.
  void StopAllTasks();
  void Stop() override { StopAllTasks(); }
  bool OnPacket(const ConnInfo& info, uint32_t commandId, KVPacketPtr& packet) override;

  // Dispatcher thread only.
  FSM_STATE State() const { return fsm_.current_state(); }
  size_t TaskCount() const { return tasks_.size(); }

 private:
  void OnStartDownload(KVPacketPtr& packet);
  void OnStopDownload(KVPacketPtr& packet);
  void OnDownloadEnd(KVPacketPtr& packet);
  void OnHallUrl(KVPacketPtr& packet);
  void OnDownloadHall(KVPacketPtr& packet);
  void OnQueryHallOrDriver(KVPacketPtr& packet);

  Machine fsm_;
  std::unique_ptr<ConfFile> config_;
  TaskFolders folders_;
  TaskMgrTiming timing_;
  std::map<std::string, mimsa::stshared_ptr<CTaskMgr>> tasks_;
  std::string hallUrl_;
  std::string hallMd5_;
  bool hallWanted_ = false;
  // The task manager of the exclusive self-update; its end reopens the channel.
  uint32_t exclusiveConnId_ = 0;
};

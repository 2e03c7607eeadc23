// Runs one download through a task manager on a bus of its own and ends the process abruptly
// (TerminateProcess, as a crash or a kill would) once the index file counts KILL_BYTES received,
// so that a test can resume from what is left on disk. Exit code 3 after the kill; 1 when the
// count was not reached within two minutes.
//
// Usage: task_mgr_runner URL MD5 DOWNLOAD_DIR CONFIG_DIR KILL_BYTES
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/context/app_context.h"
#include "foundation/comm_mgr.h"
#include "foundation/conf_file.h"
#include "foundation/socket_helpers.h"
#include "transfer/tasks/task_mgr.h"

namespace {

// The received-bytes count, the last u32 of the index record; 0 while there is none.
uint32_t IndexReceived(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[4];
  if (!in.read(reinterpret_cast<char*>(head), 4)) return 0;
  const uint32_t count = (uint32_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  if (count == 0 || count > CTaskMgr::kMaxSegments) return 0;
  in.seekg(4 + 12 * count);
  unsigned char tail[4];
  if (!in.read(reinterpret_cast<char*>(tail), 4)) return 0;
  return (uint32_t(tail[0]) << 24) | (tail[1] << 16) | (tail[2] << 8) | tail[3];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: task_mgr_runner URL MD5 DOWNLOAD_DIR CONFIG_DIR KILL_BYTES\n");
    return 2;
  }
  WinsockInit winsock;
  DownloadTask task(argv[1], "");
  task.record.url = argv[1];
  task.record.md5 = argv[2];
  task.record.kind = kDlKindGame;
  TaskFolders folders;
  folders.downloadDir = argv[3];
  folders.driverDir = argv[3];
  const std::string configDir = argv[4];
  const uint32_t killBytes = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));

  CCommMgr bus(0, "", 0, "", "");
  AppContext context(&bus, configDir);
  bus.SetContext(&context);
  ConfFile config(configDir + "\\dlconfig.conf");
  CTaskMgr manager(&context, &config, folders);
  const std::string index = folders.downloadDir + "\\" + CTaskMgr::TaskKey(task) + ".idx";
  // Before the dispatcher runs, so that the task manager is only ever used by one thread.
  if (!manager.AddTask(task)) return 1;
  std::thread dispatcher([&] { bus.DispatchLoop(); });
  for (int waited = 0; waited < 120000; ++waited) {
    if (IndexReceived(index) >= killBytes) TerminateProcess(GetCurrentProcess(), 3);
    Sleep(1);
  }
  TerminateProcess(GetCurrentProcess(), 1);
  return 1;
}

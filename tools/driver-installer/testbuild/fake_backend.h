// A device tree and driver-update library from a fixture, for the installer's tests and its test
// build. Fixture lines (one per line, '#' starts a comment, fields split by blanks):
//   node <instance id> [<parent instance id>]   a node, children in the order they are listed
//   hwid <instance id> <hardware id>            the node's hardware ids, in order
//   update <hardware id | *> ok | fail <hex code> | wait
//                                               what an update of that id does (default: fail
//                                               with 0xE000020B); "wait" blocks until the process
//                                               is ended
//   nolibrary                                   the driver-update library does not load
// Instance ids are compared without regard to case, as the system does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/driver-installer/driver_installer.h"

class FakeDriverBackend : public DriverBackend {
 public:
  struct Update {
    std::wstring infPath, hardwareId;
    DWORD flags = 0;
  };

  // Parses fixture text; false on a line it does not understand.
  bool Load(const std::string& fixture);
  bool LoadFile(const std::wstring& path);
  // Where every update and a received stop are written, one line each, as they happen.
  void SetCallLog(const std::wstring& path) { callLog_ = path; }
  void LogStop();

  std::vector<Update> Updates() const;

  bool LoadUpdateLibrary() override { return libraryLoads_; }
  void FreeUpdateLibrary() override {}
  bool LocateNode(const std::wstring& instanceId, DWORD* node) override;
  bool FirstChild(DWORD node, DWORD* child) override;
  bool NextSibling(DWORD node, DWORD* sibling) override;
  bool HardwareIds(DWORD node, std::vector<std::wstring>* ids) override;
  bool UpdateDriver(const std::wstring& hardwareId, const std::wstring& infPath, DWORD flags, DWORD* error) override;

 private:
  struct Node {
    std::wstring instanceId;
    int parent = -1;
    std::vector<std::wstring> hardwareIds;
  };
  struct Outcome {
    enum Kind { kOk, kFail, kWait } kind = kFail;
    DWORD code = 0xE000020B;
  };

  int FindNode(const std::wstring& instanceId) const;
  void AppendLog(const std::wstring& line);

  bool libraryLoads_ = true;
  std::vector<Node> nodes_;  // node number = index + 1
  std::map<std::wstring, Outcome> outcomes_;
  std::wstring callLog_;
  mutable std::mutex lock_;
  std::vector<Update> updates_;
};

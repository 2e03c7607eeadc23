/*
 * Turns fixture text into a list of nodes and a map of update outcomes, then answers the
 * installer's tree walk and update calls from them. A node's number is its index plus 1, so no
 * node has number 0. Each update is recorded, logged and only then given its outcome, so even one
 * that never returns leaves its trace. The lock covers the recorded updates and the log file but
 * not the tree or the outcomes, so loading has to be over before other threads use the backend.
 */
#include "tools/driver-installer/testbuild/fake_backend.h"

#include <fstream>
#include <sstream>

#include "foundation/general.h"

namespace {

// Folds only A to Z; other letters must match exactly.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

bool FakeDriverBackend::Load(const std::string& fixture) {
  std::istringstream lines(fixture);
  std::string line;
  while (std::getline(lines, line)) {
    size_t hash = line.find('#');
    // The cut comes at the first '#' wherever it stands, so an id in a fixture can't contain one.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string kind, a, b, c;
    words >> kind >> a >> b >> c;
    if (kind.empty()) continue;
    if (kind == "node" && !a.empty()) {
      Node node;
      node.instanceId = Widen(a);
      if (!b.empty()) {
        // The parent must already be listed: a node placed before its parent makes the load fail.
        node.parent = FindNode(Widen(b));
        if (node.parent < 0) return false;
      }
      nodes_.push_back(node);
    } else if (kind == "hwid" && !b.empty()) {
      int at = FindNode(Widen(a));
      if (at < 0) return false;
      nodes_[at].hardwareIds.push_back(Widen(b));
    } else if (kind == "update" && !b.empty()) {
      Outcome outcome;
      if (b == "ok") {
        outcome.kind = Outcome::kOk;
      } else if (b == "wait") {
        outcome.kind = Outcome::kWait;
      } else if (b == "fail" && !c.empty()) {
        outcome.code = static_cast<DWORD>(std::stoul(c, nullptr, 16));
      } else {
        return false;
      }
      // A later line for the same id replaces the earlier one. The key keeps its case, unlike
      // instance ids.
      outcomes_[Widen(a)] = outcome;
    } else if (kind == "nolibrary") {
      libraryLoads_ = false;
    } else {
      return false;
    }
  }
  return true;
}

bool FakeDriverBackend::LoadFile(const std::wstring& path) {
  // Binary mode keeps carriage returns, but the field split treats them as blanks, so both line
  // endings parse.
  std::ifstream in(CStringToAnsi(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return Load(text.str());
}

int FakeDriverBackend::FindNode(const std::wstring& instanceId) const {
  std::wstring wanted = Lower(instanceId);
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (Lower(nodes_[i].instanceId) == wanted) return static_cast<int>(i);
  return -1;
}

bool FakeDriverBackend::LocateNode(const std::wstring& instanceId, DWORD* node) {
  int at = FindNode(instanceId);
  if (at < 0) return false;
  *node = static_cast<DWORD>(at + 1);
  return true;
}

bool FakeDriverBackend::FirstChild(DWORD node, DWORD* child) {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].parent == static_cast<int>(node) - 1) {
      *child = static_cast<DWORD>(i + 1);
      return true;
    }
  return false;
}

bool FakeDriverBackend::NextSibling(DWORD node, DWORD* sibling) {
  if (node == 0 || node > nodes_.size()) return false;
  int parent = nodes_[node - 1].parent;
  // Index node is the entry just after this one: for number 2 (index 1) the scan starts at index
  // 2. Top nodes share parent -1 and so are siblings.
  for (size_t i = node; i < nodes_.size(); ++i)
    if (nodes_[i].parent == parent) {
      *sibling = static_cast<DWORD>(i + 1);
      return true;
    }
  return false;
}

bool FakeDriverBackend::HardwareIds(DWORD node, std::vector<std::wstring>* ids) {
  if (node == 0 || node > nodes_.size()) return false;
  *ids = nodes_[node - 1].hardwareIds;
  return !ids->empty();
}

bool FakeDriverBackend::UpdateDriver(const std::wstring& hardwareId, const std::wstring& infPath, DWORD flags,
                                     DWORD* error) {
  {
    // Released before AppendLog, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> hold(lock_);
    updates_.push_back({infPath, hardwareId, flags});
  }
  AppendLog(L"update " + infPath + L"|" + hardwareId + L"|" + std::to_wstring(flags));
  // An exact id wins over "*"; with neither, the default Outcome fails the update.
  auto found = outcomes_.find(hardwareId);
  if (found == outcomes_.end()) found = outcomes_.find(L"*");
  Outcome outcome = found == outcomes_.end() ? Outcome{} : found->second;
  if (outcome.kind == Outcome::kWait) {
    AppendLog(L"waiting");
    // No lock is held here, so LogStop can still write from another thread.
    Sleep(INFINITE);
  }
  if (outcome.kind == Outcome::kOk) return true;
  *error = outcome.code;
  return false;
}

std::vector<FakeDriverBackend::Update> FakeDriverBackend::Updates() const {
  std::lock_guard<std::mutex> hold(lock_);
  return updates_;
}

void FakeDriverBackend::LogStop() { AppendLog(L"stop"); }

void FakeDriverBackend::AppendLog(const std::wstring& line) {
  if (callLog_.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  // Opened and closed for each line with sharing on, so a test can read the log while the
  // installer runs.
  HANDLE file = CreateFileW(callLog_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = CStringToAnsi(line) + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// A firewall in memory behind the routines' seam: entries by image path, failures on request,
// and a record of every entry added.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/firewall/firewall.h"

namespace fwtest {

struct AddedEntry {
  std::wstring imagePath;
  std::wstring name;
  std::wstring remoteAddresses;  // empty: the scope was never set
};

// The settings and records shared by the fakes of one FakeFirewall. A test changes a result to
// make that step fail, and a change also reaches profiles already open. Added entries go to
// `added` and not to `entries`, so a later look-up does not find them.
struct FakeFirewallState {
  std::map<std::wstring, bool> entries;  // image path -> enabled
  HRESULT openResult = S_OK;
  HRESULT lookUpResult = S_OK;
  HRESULT scopeResult = S_OK;
  HRESULT addResult = S_OK;
  std::vector<AddedEntry> added;
  std::vector<std::wstring> lookedUp;
  // Counts successful opens, so it equals `released` once every profile handed out has been
  // deleted.
  int opened = 0;
  int released = 0;
};

class FakeEntry : public FirewallEntry {
 public:
  // Keeps a reference to the state, so the FakeFirewall must outlive its entries and profiles.
  explicit FakeEntry(FakeFirewallState& state) : state_(state) {}
  HRESULT SetImagePath(const std::wstring& path) override { entry.imagePath = path; return S_OK; }
  HRESULT SetName(const std::wstring& name) override { entry.name = name; return S_OK; }
  HRESULT SetCustomScope(const std::wstring& remoteAddresses) override {
    // A refused scope leaves remoteAddresses empty, as if it had never been set.
    if (FAILED(state_.scopeResult)) return state_.scopeResult;
    entry.remoteAddresses = remoteAddresses;
    return S_OK;
  }
  AddedEntry entry;

 private:
  FakeFirewallState& state_;
};

class FakeProfile : public FirewallProfile {
 public:
  explicit FakeProfile(FakeFirewallState& state) : state_(state) {}
  ~FakeProfile() override { ++state_.released; }
  HRESULT LookUp(const std::wstring& imagePath, bool* found, bool* enabled) override {
    // Recorded before the failure check, so failed look-ups are listed too.
    state_.lookedUp.push_back(imagePath);
    if (FAILED(state_.lookUpResult)) return state_.lookUpResult;
    auto it = state_.entries.find(imagePath);
    *found = it != state_.entries.end();
    *enabled = *found && it->second;
    return S_OK;
  }
  HRESULT NewEntry(std::unique_ptr<FirewallEntry>* entry) override {
    entry->reset(new FakeEntry(state_));
    return S_OK;
  }
  HRESULT AddEntry(FirewallEntry* entry) override {
    if (FAILED(state_.addResult)) return state_.addResult;
    // Copies the fields, because the caller destroys the entry after adding it.
    state_.added.push_back(static_cast<FakeEntry*>(entry)->entry);
    return S_OK;
  }

 private:
  FakeFirewallState& state_;
};

// Installs itself as the backend for its lifetime and then puts the previous one back; nested
// fakes must therefore end in reverse order.
class FakeFirewall : public FirewallBackend {
 public:
  FakeFirewall() { previous_ = SetFirewallBackend(this); }
  ~FakeFirewall() override { SetFirewallBackend(previous_); }
  HRESULT OpenProfile(std::unique_ptr<FirewallProfile>* profile) override {
    if (FAILED(state.openResult)) return state.openResult;
    ++state.opened;
    profile->reset(new FakeProfile(state));
    return S_OK;
  }
  FakeFirewallState state;

 private:
  FirewallBackend* previous_ = nullptr;
};

}  // namespace fwtest

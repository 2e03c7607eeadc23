// The component's bags, lists and byte buffers, and their saved form.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/signon/brevo_core.h"

namespace brevo {

// Live objects of the module (DllCanUnloadNow).
extern std::atomic<long> g_objects;

// The count starts at 1, so code that calls new already owns a reference and must hand it on or
// call Release. One refs_ serves every interface in the pack, so an object reached through several
// of them lives until the last pointer is given back.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() { ++g_objects; }
  virtual ~ComObject() { --g_objects; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ is gone after delete this.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  std::atomic<ULONG> refs_{1};
};

class Buffer final : public ComObject<IBrevoBuffer> {
 public:
  Buffer() = default;
  explicit Buffer(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  ~Buffer() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE Assign(const BYTE* data, ULONG size) override;
  ULONG STDMETHODCALLTYPE Size() override { return static_cast<ULONG>(bytes_.size()); }
  // The pointer is good only until bytes_ changes or the buffer goes, and an empty buffer gives
  // null, so read it together with Size.
  const BYTE* STDMETHODCALLTYPE Data() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  std::vector<BYTE>& bytes() { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

class Bag;
class List;

struct Value {
  // Numbering runs on from 1, so kText is 5 and kBag is 8; a type inserted in the middle would
  // renumber all that follow.
  enum Type : BYTE { kByte = 1, kBool, kU16, kU32, kText, kBuffer, kList, kBag } type = kByte;
  DWORD number = 0;
  std::wstring text;
  std::vector<BYTE> bytes;
  List* list = nullptr;  // owned reference
  Bag* bag = nullptr;    // owned reference

  Value() = default;
  // list and bag are raw owning pointers, so copying cannot be left to the compiler: two Values
  // would then own one reference. Declaring these also rules out an implicit move, so std::move on
  // a Value still copies.
  Value(const Value& other);
  Value& operator=(const Value& other);
  ~Value();
};

class Bag final : public ComObject<IBrevoBag> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetByte(LPCWSTR name, BYTE* value) override;
  HRESULT STDMETHODCALLTYPE PutByte(LPCWSTR name, BYTE value) override;
  HRESULT STDMETHODCALLTYPE GetBool(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE PutBool(LPCWSTR name, BOOL value) override;
  HRESULT STDMETHODCALLTYPE GetU16(LPCWSTR name, WORD* value) override;
  HRESULT STDMETHODCALLTYPE PutU16(LPCWSTR name, WORD value) override;
  HRESULT STDMETHODCALLTYPE GetU32(LPCWSTR name, DWORD* value) override;
  HRESULT STDMETHODCALLTYPE PutU32(LPCWSTR name, DWORD value) override;
  HRESULT STDMETHODCALLTYPE GetText(LPCWSTR name, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE PutText(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE GetBuffer(LPCWSTR name, IBrevoBuffer** value) override;
  HRESULT STDMETHODCALLTYPE PutBuffer(LPCWSTR name, IBrevoBuffer* value) override;
  HRESULT STDMETHODCALLTYPE GetList(LPCWSTR name, IBrevoList** value) override;
  HRESULT STDMETHODCALLTYPE PutList(LPCWSTR name, IBrevoList* value) override;
  HRESULT STDMETHODCALLTYPE GetBag(LPCWSTR name, IBrevoBag** value) override;
  HRESULT STDMETHODCALLTYPE PutBag(LPCWSTR name, IBrevoBag* value) override;
  BOOL STDMETHODCALLTYPE Has(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE Save(IBrevoBuffer* out) override;
  HRESULT STDMETHODCALLTYPE Load(IBrevoBuffer* in) override;

  // Hands out the map itself, so changes made through it bypass put.
  std::map<std::wstring, Value>& values() { return values_; }
  void saveTo(std::vector<BYTE>& out) const;
  // False for bytes that are not a saved bag (the bag is then empty).
  bool loadFrom(const BYTE*& p, const BYTE* end, int depth);
  // The caller owns the result: WriteServiceInfo puts it in the store and then gives up its own
  // reference with Release.
  Bag* clone() const;

 private:
  const Value* find(LPCWSTR name, Value::Type type) const;
  HRESULT put(LPCWSTR name, Value value);
  std::map<std::wstring, Value> values_;
};

class List final : public ComObject<IBrevoList> {
 public:
  // Needed because a vector of raw pointers releases nothing by itself.
  ~List() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE Count() override { return static_cast<ULONG>(items_.size()); }
  HRESULT STDMETHODCALLTYPE Item(ULONG index, IBrevoBag** item) override;
  HRESULT STDMETHODCALLTYPE ItemText(ULONG index, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE RemoveAt(ULONG index) override;
  HRESULT STDMETHODCALLTYPE InsertAt(ULONG index, IBrevoBag* item) override;

  // Takes over the reference.
  void append(Bag* item) { items_.push_back(item); }
  // No reference is added for the caller, so the bare pointers may be used only while the list
  // itself is held.
  std::vector<Bag*>& items() { return items_; }
  List* clone() const;

 private:
  std::vector<Bag*> items_;
};

// Only our own bags go into bags and lists: the object behind an interface pointer, or null.
Bag* AsBag(IBrevoBag* bag);
// Callers must test for null: WriteSavedAccounts answers E_INVALIDARG then.
List* AsList(IBrevoList* list);

}  // namespace brevo

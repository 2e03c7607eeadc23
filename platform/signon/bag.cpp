/*
 * Keeps named, typed values for a COM component and turns them into bytes and back. The Put
 * methods wrap their argument in a Value, and the Get methods find it again by name and exact
 * type. Lists and nested bags are shared by reference count, while buffers are copied. Save and
 * Load go through saveTo and loadFrom, which walk the same layout and must be changed together;
 * clone uses that round trip to make a deep copy.
 */
#include "platform/signon/bag.h"

#include <cstring>

namespace brevo {

std::atomic<long> g_objects{0};

namespace {

// Asks an interface for the component's own object behind it; foreign objects do not answer.
const IID IID_BrevoSelfBag = {0x7d2f0a41, 0x9b1e, 0x4c55, {0x8a, 0x10, 0x3e, 0x61, 0x2c, 0x77, 0x19, 0x04}};
const IID IID_BrevoSelfList = {0x7d2f0a42, 0x9b1e, 0x4c55, {0x8a, 0x10, 0x3e, 0x61, 0x2c, 0x77, 0x19, 0x04}};

// A saved bag nests at most this deep; deeper bytes are refused rather than recursed into.
constexpr int kMaxDepth = 16;

// Appends the value's bytes as they lie in memory, without padding: on Windows a WORD of 5 becomes
// 05 00.
template <class T>
void PutRaw(std::vector<BYTE>& out, T value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// Reads a value only if enough bytes remain, and moves p only then. The copy through memcpy is
// needed because values in the stream are not aligned.
template <class T>
bool GetRaw(const BYTE*& p, const BYTE* end, T& value) {
  if (static_cast<size_t>(end - p) < sizeof value) return false;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return true;
}

// Writes a count of characters, not bytes, and no terminator: "ab" takes 4 + 2 * 2 = 8 bytes.
void PutText(std::vector<BYTE>& out, const std::wstring& text) {
  PutRaw<DWORD>(out, static_cast<DWORD>(text.size()));
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  out.insert(out.end(), p, p + text.size() * sizeof(wchar_t));
}

bool GetText(const BYTE*& p, const BYTE* end, std::wstring& text) {
  DWORD count = 0;
  // Divides the remaining bytes instead of multiplying the count, which could wrap: in 32 bits a
  // count of 0x80000001 times 2 is 2 and would pass. With 5 bytes left, at most 2 characters are
  // accepted.
  if (!GetRaw(p, end, count) || count > static_cast<size_t>(end - p) / sizeof(wchar_t)) return false;
  text.assign(reinterpret_cast<const wchar_t*>(p), count);
  p += count * sizeof(wchar_t);
  return true;
}

// The result for a failed lookup: a null out pointer is reported ahead of a missing name or a
// wrong type, and a valid one is left unwritten.
HRESULT Missing(void* out) {
  if (!out) return E_POINTER;
  return BREVO_E_MISSING;
}

}  // namespace

Buffer::~Buffer() { SecureZeroMemory(bytes_.data(), bytes_.size()); }

HRESULT Buffer::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBrevoBuffer) {
    *out = static_cast<IBrevoBuffer*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Buffer::Assign(const BYTE* data, ULONG size) {
  if (!data && size) return E_POINTER;
  // Overwrites the old bytes before assign can free or reuse their storage, so `data` must not
  // point into this buffer. Null data with size 0 just empties it.
  SecureZeroMemory(bytes_.data(), bytes_.size());
  bytes_.assign(data, data + size);
  return S_OK;
}

// A Value owns one reference to its list or bag, so each copy takes its own, and the destructor
// gives it back.
Value::Value(const Value& other)
    : type(other.type), number(other.number), text(other.text), bytes(other.bytes),
      list(other.list), bag(other.bag) {
  if (list) list->AddRef();
  if (bag) bag->AddRef();
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // After the swaps the old contents sit in `copy`, whose destructor wipes the bytes and
    // releases the references. The new references are taken first, so an object held by both sides
    // is not freed in between.
    Value copy(other);
    std::swap(type, copy.type);
    std::swap(number, copy.number);
    std::swap(text, copy.text);
    std::swap(bytes, copy.bytes);
    std::swap(list, copy.list);
    std::swap(bag, copy.bag);
  }
  return *this;
}

Value::~Value() {
  SecureZeroMemory(bytes.data(), bytes.size());
  if (list) list->Release();
  if (bag) bag->Release();
}

// Gets from the interface to the Bag behind it, or null for a null or foreign object. A caller
// that keeps the result must call AddRef itself.
Bag* AsBag(IBrevoBag* bag) {
  void* self = nullptr;
  if (!bag || FAILED(bag->QueryInterface(IID_BrevoSelfBag, &self))) return nullptr;
  return static_cast<Bag*>(self);  // no reference taken
}

List* AsList(IBrevoList* list) {
  void* self = nullptr;
  if (!list || FAILED(list->QueryInterface(IID_BrevoSelfList, &self))) return nullptr;
  return static_cast<List*>(self);
}

HRESULT Bag::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Unlike the public interfaces, this answer takes no reference, and AsBag relies on that. The
  // pointer is stored as a Bag*, the type AsBag casts the void* back to.
  if (iid == IID_BrevoSelfBag) {
    *out = this;
    return S_OK;
  }
  if (iid == IID_IUnknown || iid == IID_IBrevoBag) {
    *out = static_cast<IBrevoBag*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The type must match exactly; nothing is converted, so a number put as U16 is not found by
// GetU32. The pointer is valid only until the entry is replaced or removed.
const Value* Bag::find(LPCWSTR name, Value::Type type) const {
  if (!name) return nullptr;
  auto it = values_.find(name);
  if (it == values_.end() || it->second.type != type) return nullptr;
  return &it->second;
}

HRESULT Bag::put(LPCWSTR name, Value value) {
  if (!name) return E_POINTER;
  // An existing entry of that name is replaced, whatever its type was.
  values_[name] = value;
  return S_OK;
}

// Makes one Get and Put pair per number type. They all share the DWORD `number`, and the Kind tag
// alone tells them apart.
#define BREVO_NUMBER_ACCESSORS(Name, CType, Kind)                      \
  HRESULT Bag::Get##Name(LPCWSTR name, CType* value) {                 \
    const Value* v = find(name, Value::Kind);                          \
    if (!v || !value) return Missing(value);                           \
    *value = static_cast<CType>(v->number);                            \
    return S_OK;                                                       \
  }                                                                    \
  HRESULT Bag::Put##Name(LPCWSTR name, CType value) {                  \
    Value v;                                                           \
    v.type = Value::Kind;                                              \
    v.number = static_cast<DWORD>(value);                              \
    return put(name, v);                                               \
  }

BREVO_NUMBER_ACCESSORS(Byte, BYTE, kByte)
BREVO_NUMBER_ACCESSORS(Bool, BOOL, kBool)
BREVO_NUMBER_ACCESSORS(U16, WORD, kU16)
BREVO_NUMBER_ACCESSORS(U32, DWORD, kU32)
#undef BREVO_NUMBER_ACCESSORS

HRESULT Bag::GetText(LPCWSTR name, BSTR* value) {
  const Value* v = find(name, Value::kText);
  // The length is passed along, so zero characters inside the text survive. The caller owns the
  // BSTR.
  if (!v || !value) return Missing(value);
  *value = SysAllocStringLen(v->text.data(), static_cast<UINT>(v->text.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT Bag::PutText(LPCWSTR name, LPCWSTR value) {
  Value v;
  v.type = Value::kText;
  v.text = value ? value : L"";
  return put(name, v);
}

HRESULT Bag::GetBuffer(LPCWSTR name, IBrevoBuffer** value) {
  const Value* v = find(name, Value::kBuffer);
  if (!v || !value) return Missing(value);
  *value = new Buffer(v->bytes);
  // The caller gets a copy, so changes to this buffer do not reach the bag until it is put back.
  return S_OK;
}

HRESULT Bag::PutBuffer(LPCWSTR name, IBrevoBuffer* value) {
  if (!value) return E_POINTER;
  Value v;
  v.type = Value::kBuffer;
  const BYTE* data = value->Data();
  v.bytes.assign(data, data + (data ? value->Size() : 0));
  return put(name, v);
}

HRESULT Bag::GetList(LPCWSTR name, IBrevoList** value) {
  const Value* v = find(name, Value::kList);
  if (!v || !value) return Missing(value);
  // The caller gets the stored list itself with a reference of its own, so changes made through it
  // show in this bag.
  v->list->AddRef();
  *value = v->list;
  return S_OK;
}

HRESULT Bag::PutList(LPCWSTR name, IBrevoList* value) {
  List* list = AsList(value);
  // Only the component's own lists are accepted, since saveTo needs to reach their items directly.
  if (!list) return E_INVALIDARG;
  Value v;
  v.type = Value::kList;
  v.list = list;
  list->AddRef();
  return put(name, v);
}

HRESULT Bag::GetBag(LPCWSTR name, IBrevoBag** value) {
  const Value* v = find(name, Value::kBag);
  if (!v || !value) return Missing(value);
  v->bag->AddRef();
  *value = v->bag;
  return S_OK;
}

HRESULT Bag::PutBag(LPCWSTR name, IBrevoBag* value) {
  Bag* bag = AsBag(value);
  // A bag holding itself would keep itself alive and send saveTo into endless recursion.
  if (!bag || bag == this) return E_INVALIDARG;
  Value v;
  v.type = Value::kBag;
  v.bag = bag;
  bag->AddRef();
  return put(name, v);
}

BOOL Bag::Has(LPCWSTR name) { return name && values_.count(name) ? TRUE : FALSE; }

// Layout: a DWORD count, then for each entry a type byte, the name and the value. A bag with only
// the U16 "n" takes 4 + 1 + (4 + 2) + 2 = 13 bytes.
void Bag::saveTo(std::vector<BYTE>& out) const {
  PutRaw<DWORD>(out, static_cast<DWORD>(values_.size()));
  for (const auto& [name, v] : values_) {
    out.push_back(v.type);
    // The namespace is spelled out because Bag's own PutText would hide the helper.
    brevo::PutText(out, name);
    switch (v.type) {
      case Value::kByte:
      case Value::kBool: out.push_back(static_cast<BYTE>(v.number)); break;
      case Value::kU16: PutRaw<WORD>(out, static_cast<WORD>(v.number)); break;
      case Value::kU32: PutRaw<DWORD>(out, v.number); break;
      case Value::kText: brevo::PutText(out, v.text); break;
      case Value::kBuffer:
        PutRaw<DWORD>(out, static_cast<DWORD>(v.bytes.size()));
        out.insert(out.end(), v.bytes.begin(), v.bytes.end());
        break;
      case Value::kList:
        PutRaw<DWORD>(out, static_cast<DWORD>(v.list->items().size()));
        for (Bag* item : v.list->items()) item->saveTo(out);
        break;
      case Value::kBag: v.bag->saveTo(out); break;
    }
  }
}

// Reads one bag at p and leaves p behind it, so that a nested bag continues in the same stream.
// The outermost bag has depth 0, so depth 16 is still read and depth 17 is refused.
bool Bag::loadFrom(const BYTE*& p, const BYTE* end, int depth) {
  values_.clear();
  DWORD count = 0;
  if (depth > kMaxDepth || !GetRaw(p, end, count)) return false;
  // A huge false count does not run on: the loop ends with the first entry that finds too few
  // bytes.
  for (DWORD i = 0; i < count; ++i) {
    BYTE type = 0;
    std::wstring name;
    if (!GetRaw(p, end, type) || !brevo::GetText(p, end, name)) return false;
    Value v;
    v.type = static_cast<Value::Type>(type);
    bool ok = true;
    switch (type) {
      case Value::kByte:
      case Value::kBool: {
        BYTE b = 0;
        ok = GetRaw(p, end, b);
        v.number = b;
        break;
      }
      case Value::kU16: {
        WORD w = 0;
        ok = GetRaw(p, end, w);
        v.number = w;
        break;
      }
      case Value::kU32: ok = GetRaw(p, end, v.number); break;
      case Value::kText: ok = brevo::GetText(p, end, v.text); break;
      case Value::kBuffer: {
        DWORD size = 0;
        ok = GetRaw(p, end, size) && size <= static_cast<size_t>(end - p);
        if (ok) {
          v.bytes.assign(p, p + size);
          p += size;
        }
        break;
      }
      case Value::kList: {
        DWORD items = 0;
        ok = GetRaw(p, end, items);
        v.list = new List;
        for (DWORD k = 0; ok && k < items; ++k) {
          Bag* item = new Bag;
          // Added to the list before it is loaded, so that a half-read item goes away with the
          // list when loading fails.
          v.list->append(item);
          ok = item->loadFrom(p, end, depth + 1);
        }
        break;
      }
      case Value::kBag:
        v.bag = new Bag;
        ok = v.bag->loadFrom(p, end, depth + 1);
        break;
      // The size of an unknown type cannot be told, so nothing after it could be read.
      default: ok = false;
    }
    if (!ok) {
      values_.clear();
      return false;
    }
    // If a name occurs twice in the bytes, the later entry wins.
    values_[name] = v;
  }
  return true;
}

HRESULT Bag::Save(IBrevoBuffer* out) {
  if (!out) return E_POINTER;
  std::vector<BYTE> bytes;
  saveTo(bytes);
  HRESULT hr = out->Assign(bytes.data(), static_cast<ULONG>(bytes.size()));
  SecureZeroMemory(bytes.data(), bytes.size());
  return hr;
}

HRESULT Bag::Load(IBrevoBuffer* in) {
  if (!in) return E_POINTER;
  const BYTE* p = in->Data();
  const BYTE* end = p + (p ? in->Size() : 0);
  // Bytes left over after the outermost bag are refused as well. Any failure leaves the bag empty,
  // so the values it had before Load are lost.
  if (!p || !loadFrom(p, end, 0) || p != end) {
    values_.clear();
    return E_INVALIDARG;
  }
  return S_OK;
}

// Going through bytes also duplicates nested lists and bags, which copying the Values would only
// share.
Bag* Bag::clone() const {
  std::vector<BYTE> bytes;
  saveTo(bytes);
  Bag* copy = new Bag;
  const BYTE* p = bytes.data();
  copy->loadFrom(p, p + bytes.size(), 0);
  SecureZeroMemory(bytes.data(), bytes.size());
  return copy;
}

List::~List() {
  // Each entry stands for one reference held by the list; RemoveAt gives it back in the same way.
  for (Bag* item : items_) item->Release();
}

HRESULT List::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_BrevoSelfList) {
    *out = this;
    return S_OK;
  }
  if (iid == IID_IUnknown || iid == IID_IBrevoList) {
    *out = static_cast<IBrevoList*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT List::Item(ULONG index, IBrevoBag** item) {
  if (!item) return E_POINTER;
  if (index >= items_.size()) return E_INVALIDARG;
  items_[index]->AddRef();
  *item = items_[index];
  return S_OK;
}

// Answers the first text value met in the item's bag, whatever its name, and BREVO_E_MISSING if it
// holds none.
HRESULT List::ItemText(ULONG index, BSTR* value) {
  if (!value) return E_POINTER;
  if (index >= items_.size()) return E_INVALIDARG;
  for (auto& [name, v] : items_[index]->values()) {
    if (v.type == Value::kText) {
      *value = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
      return *value ? S_OK : E_OUTOFMEMORY;
    }
  }
  return BREVO_E_MISSING;
}

HRESULT List::RemoveAt(ULONG index) {
  if (index >= items_.size()) return E_INVALIDARG;
  items_[index]->Release();
  items_.erase(items_.begin() + index);
  return S_OK;
}

HRESULT List::InsertAt(ULONG index, IBrevoBag* item) {
  Bag* bag = AsBag(item);
  if (!bag) return E_INVALIDARG;
  bag->AddRef();
  // An index past the end appends: with 3 items, index 9 inserts at position 3.
  items_.insert(items_.begin() + (index < items_.size() ? index : items_.size()), bag);
  return S_OK;
}

List* List::clone() const {
  List* copy = new List;
  // Clones each item too, so changes to the copy's bags do not reach this list.
  for (Bag* item : items_) copy->append(item->clone());
  return copy;
}

}  // namespace brevo

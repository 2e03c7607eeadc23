/*
 * Stores typed values as byte strings and files them in a packet under integer keys. A packet
 * setter goes through SetValue, which finds or creates the key's pair and lets the pair's own
 * setter encode the value; a packet getter goes through Find and lets the pair check its type and
 * decode. The map serves lookup while the owned list decides lifetime, so a new pair must enter
 * both. Numeric reads share GetNumber, which widens to 64 bits before the public getter narrows.
 */
#include "foundation/kv_packet.h"

#include <cstring>
#include <memory>
#include <utility>

namespace {
// Both texts are thrown as const char*, so a handler must catch that type; one for std::exception
// does not see them.
const char kBufferTooLarge[] = "buffer is too large!";
const char kStringTooLong[] = "string is too long!";
}  // namespace

void CKeyPair::Store(uint8_t type, const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // The bytes go in before the type changes, so a failed allocation cannot leave a new type over
  // old bytes.
  bytes_.assign(p, p + size);
  type_ = type;
}

void CKeyPair::SetInt8(int8_t value) { Store(kKeyInt8, &value, 1); }
void CKeyPair::SetUInt8(uint8_t value) { Store(kKeyUInt8, &value, 1); }

void CKeyPair::SetInt32(int32_t value) {
  uint8_t b[4];
  // Stored high byte first whatever the host order: 258 becomes 00 00 01 02.
  StoreBigEndian32(b, static_cast<uint32_t>(value));
  Store(kKeyInt32, b, 4);
}

void CKeyPair::SetUInt32(uint32_t value) {
  uint8_t b[4];
  StoreBigEndian32(b, value);
  Store(kKeyUInt32, b, 4);
}

void CKeyPair::SetString(const std::string& text) {
  if (text.size() > kKeyPairMaxString) throw kStringTooLong;
  // Built aside and swapped in, so a failed allocation keeps the old value. The zero is added
  // after the limit test: 65534 characters give 65535 bytes.
  ByteVector bytes(text.begin(), text.end());
  bytes.push_back(0);
  bytes_.swap(bytes);
  type_ = kKeyString;
}

void CKeyPair::SetBuffer(const ByteVector& bytes) {
  if (bytes.size() > kKeyPairMaxBuffer) throw kBufferTooLarge;
  ByteVector copy(bytes);
  bytes_.swap(copy);
  type_ = kKeyBuffer;
}

void CKeyPair::TakeBuffer(ByteVector&& bytes) {
  if (bytes.size() > kKeyPairMaxBuffer) throw kBufferTooLarge;
  bytes_.swap(bytes);
  // After the swap the caller's vector holds this pair's former bytes; clearing it hands back an
  // empty vector.
  bytes.clear();
  type_ = kKeyBuffer;
}

void CKeyPair::SetRaw(uint8_t type, const ByteVector& bytes) {
  // One byte above the buffer limit, because the longest string occupies 65535 bytes with its zero
  // and CopyKVPacket passes it through here.
  if (bytes.size() > kKeyPairMaxBuffer + 1) throw kBufferTooLarge;
  Store(type, bytes.data(), bytes.size());
}

// Decodes by stored type, testing the length first because SetRaw accepts any type with any number
// of bytes. The caller's variable is written only on success.
bool CKeyPair::GetNumber(int64_t& value) const {
  const uint8_t* p = bytes_.data();
  const size_t n = bytes_.size();
  switch (type_) {
    case kKeyInt8:
      if (n < 1) return false;
      value = static_cast<int8_t>(p[0]);
      return true;
    case kKeyUInt8:
      if (n < 1) return false;
      value = p[0];
      return true;
    case kKeyInt16:
      if (n < 2) return false;
      value = static_cast<int16_t>(LoadBigEndian16(p));
      return true;
    case kKeyUInt16:
      if (n < 2) return false;
      value = LoadBigEndian16(p);
      return true;
    case 5:
    case 6:
    case kKeyInt32:
    case kKeyUInt32:
      if (n < 4) return false;
      // The load is unsigned, so a stored int32 of -1 arrives as 4294967295; GetInt32 narrows it
      // to 32 bits and gets -1 back.
      value = LoadBigEndian32(p);
      return true;
    case kKeyFloat:
    case kKeyDouble: {
      double d;
      if (type_ == kKeyFloat) {
        float f;
        if (n < sizeof f) return false;
        std::memcpy(&f, p, sizeof f);
        d = f;
      } else {
        if (n < sizeof d) return false;
        std::memcpy(&d, p, sizeof d);
      }
      // Truncation of NaN or of a value beyond 64 bits has no defined result: refuse it.
      if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
      value = static_cast<int64_t>(d);
      return true;
    }
    default:
      return false;
  }
}

bool CKeyPair::GetInt8(int8_t& value) const {
  int64_t v;
  if (!GetNumber(v)) return false;
  // Keeps the low 8 bits without a range test: a stored 300 reads as 44.
  value = static_cast<int8_t>(static_cast<uint8_t>(v));
  return true;
}

bool CKeyPair::GetUInt8(uint8_t& value) const {
  int64_t v;
  if (!GetNumber(v)) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool CKeyPair::GetInt32(int32_t& value) const {
  int64_t v;
  if (!GetNumber(v)) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool CKeyPair::GetUInt32(uint32_t& value) const {
  int64_t v;
  if (!GetNumber(v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool CKeyPair::GetString(std::string& text) const {
  if (type_ != kKeyString) return false;
  const char* p = reinterpret_cast<const char*>(bytes_.data());
  // Bounded by the size as well as by the zero, since a string stored through SetRaw may lack one.
  size_t n = 0;
  while (n < bytes_.size() && p[n] != 0) ++n;
  text.assign(p, n);
  return true;
}

bool CKeyPair::GetBuffer(ByteVector& bytes) const {
  if (type_ != kKeyBuffer) return false;
  bytes = bytes_;
  return true;
}

KVPacketValues::~KVPacketValues() {
  // Deletes through the owned list only; the map holds the same pointers, and freeing from both
  // would delete twice.
  for (CKeyPair* pair : owned) delete pair;
}

namespace {

// Reuses the key's pair when there is one (it may change its type); otherwise builds the pair
// first, so a refused value leaves nothing behind.
template <class V, class A>
void SetValue(KVPacketValues& values, int32_t key, void (CKeyPair::*setter)(V), A&& value) {
  auto it = values.map.find(key);
  if (it != values.map.end()) {
    (it->second->*setter)(std::forward<A>(value));
    return;
  }
  std::unique_ptr<CKeyPair> fresh(new CKeyPair());
  (fresh.get()->*setter)(std::forward<A>(value));
  values.owned.push_back(fresh.get());
  // The owned list already has this pointer, so releasing it here leaves the packet as its owner.
  values.map[key] = fresh.release();
}

}  // namespace

void KVPacket::SetString(int32_t key, const std::string& text) {
  SetValue(values, key, &CKeyPair::SetString, text);
}
void KVPacket::SetInt32(int32_t key, int32_t value) { SetValue(values, key, &CKeyPair::SetInt32, value); }
void KVPacket::SetUInt32(int32_t key, uint32_t value) {
  SetValue(values, key, &CKeyPair::SetUInt32, value);
}
void KVPacket::SetUInt8(int32_t key, uint8_t value) { SetValue(values, key, &CKeyPair::SetUInt8, value); }
void KVPacket::SetInt8(int32_t key, int8_t value) { SetValue(values, key, &CKeyPair::SetInt8, value); }
void KVPacket::SetBuffer(int32_t key, const ByteVector& bytes) {
  SetValue(values, key, &CKeyPair::SetBuffer, bytes);
}
void KVPacket::TakeBuffer(int32_t key, ByteVector&& bytes) {
  // The move is only a cast until CKeyPair::TakeBuffer has passed its size test, so refused bytes
  // stay with the caller.
  SetValue(values, key, &CKeyPair::TakeBuffer, std::move(bytes));
}

// The pointer remains the packet's property. A later set on the same key changes the pair in
// place, so the pointer then shows the new value.
const CKeyPair* KVPacket::Find(int32_t key) const {
  auto it = values.map.find(key);
  return it == values.map.end() ? nullptr : it->second;
}

bool KVPacket::GetString(int32_t key, std::string& text) const {
  const CKeyPair* pair = Find(key);
  return pair && pair->GetString(text);
}

bool KVPacket::GetInt32(int32_t key, int32_t& value) const {
  const CKeyPair* pair = Find(key);
  return pair && pair->GetInt32(value);
}

bool KVPacket::GetBuffer(int32_t key, ByteVector& bytes) const {
  const CKeyPair* pair = Find(key);
  return pair && pair->GetBuffer(bytes);
}

KVPacketPtr CopyKVPacket(const KVPacket& source) {
  KVPacketPtr copy(new KVPacket);
  // Assigns the header part alone; the values need new pairs, because sharing pointers would make
  // both packets delete them.
  static_cast<DataPacket&>(*copy) = static_cast<const DataPacket&>(source);
  for (const auto& entry : source.values.map) {
    std::unique_ptr<CKeyPair> pair(new CKeyPair());
    // Copies type and bytes undecoded, so codes that have no setter survive too.
    pair->SetRaw(entry.second->Type(), entry.second->Bytes());
    copy->values.owned.push_back(pair.get());
    copy->values.map[entry.first] = pair.release();
  }
  return copy;
}

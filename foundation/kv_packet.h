// The bus message: a host-order copy of the frame header followed by typed values under small
// integer keys. Packets live on the heap and are held by mimsa::stshared_ptr<KVPacket>; the last
// holder frees the packet and every value in it. Kept free of <windows.h>.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/data_packet.h"
#include "foundation/flat_record.h"
#include "foundation/mimsa_memory.h"

// Type codes of a value. 5 and 6 are not assigned; 3, 4, 9 and 10 are never stored by this
// program but are understood by the numeric getters.
enum KeyPairType : uint8_t {
  kKeyNone = 0,
  kKeyInt8 = 1,
  kKeyUInt8 = 2,
  kKeyInt16 = 3,
  kKeyUInt16 = 4,
  kKeyInt32 = 7,
  kKeyUInt32 = 8,
  kKeyFloat = 9,
  kKeyDouble = 10,
  kKeyString = 11,
  kKeyBuffer = 12,
};

// Limits, tested before anything is stored.
constexpr size_t kKeyPairMaxBuffer = 65534;  // bytes
constexpr size_t kKeyPairMaxString = 65534;  // characters, 65535 bytes with the zero

// One typed value: integers big-endian, float and double in host order, a text with its zero.
class CKeyPair {
 public:
  CKeyPair() = default;
  explicit CKeyPair(int8_t value) { SetInt8(value); }
  explicit CKeyPair(uint8_t value) { SetUInt8(value); }
  explicit CKeyPair(int32_t value) { SetInt32(value); }
  explicit CKeyPair(uint32_t value) { SetUInt32(value); }
  explicit CKeyPair(const std::string& text) { SetString(text); }
  explicit CKeyPair(const ByteVector& bytes) { SetBuffer(bytes); }
  virtual ~CKeyPair() = default;

  // Replace type and bytes. SetString throws "string is too long!" and SetBuffer throws
  // "buffer is too large!" over the limits, leaving the old value untouched.
  void SetInt8(int8_t value);
  void SetUInt8(uint8_t value);
  void SetInt32(int32_t value);
  void SetUInt32(uint32_t value);
  void SetString(const std::string& text);
  void SetBuffer(const ByteVector& bytes);
  // SetBuffer without the copy: the bytes are moved in (left as they were when refused).
  void TakeBuffer(ByteVector&& bytes);
  // A value in its stored form, of any code (the getters understand codes this program never
  // sets); over 65535 bytes throws "buffer is too large!".
  void SetRaw(uint8_t type, const ByteVector& bytes);

  // True for the numeric codes 1 to 10 (the result keeps the low bits of the target width);
  // false, the variable untouched, otherwise.
  bool GetInt8(int8_t& value) const;
  bool GetUInt8(uint8_t& value) const;
  bool GetInt32(int32_t& value) const;
  bool GetUInt32(uint32_t& value) const;
  // Code 11 only: the text up to its first zero byte.
  bool GetString(std::string& text) const;
  // Code 12 only.
  bool GetBuffer(ByteVector& bytes) const;

  uint8_t Type() const { return type_; }
  const ByteVector& Bytes() const { return bytes_; }

  // Also set up the packet's own values; not copied around by users.
  CKeyPair(const CKeyPair&) = delete;
  CKeyPair& operator=(const CKeyPair&) = delete;

 private:
  bool GetNumber(int64_t& value) const;
  void Store(uint8_t type, const void* bytes, size_t size);

  uint8_t type_ = kKeyNone;
  ByteVector bytes_;
};

// A packet's values: one pair per key; every pair the packet created is owned until it dies.
struct KVPacketValues {
  std::map<int32_t, CKeyPair*> map;
  std::vector<CKeyPair*> owned;
  ByteVector scratch;  // holds the last record set or read

  KVPacketValues() = default;
  ~KVPacketValues();
  KVPacketValues(const KVPacketValues&) = delete;
  KVPacketValues& operator=(const KVPacketValues&) = delete;
};

// Records stored with SetRecord/GetRecord provide
//   void Serialize(ByteVector& out) const;   // the flat form, sized and cut by the record
//   void Deserialize(PacketReader& reader);  // may throw "invalid packet."
struct KVPacket : DataPacket {
  KVPacketValues values;

  KVPacket() = default;  // marker 0xFE, the other header bytes 0, no values
  KVPacket(const KVPacket&) = delete;
  KVPacket& operator=(const KVPacket&) = delete;

  void SetString(int32_t key, const std::string& text);
  void SetInt32(int32_t key, int32_t value);
  void SetUInt32(int32_t key, uint32_t value);
  void SetUInt8(int32_t key, uint8_t value);
  void SetInt8(int32_t key, int8_t value);
  void SetBuffer(int32_t key, const ByteVector& bytes);
  void TakeBuffer(int32_t key, ByteVector&& bytes);

  // False, leaving the variable unchanged, when the key is missing or of another type.
  bool GetString(int32_t key, std::string& text) const;
  bool GetInt32(int32_t key, int32_t& value) const;  // any numeric code
  bool GetBuffer(int32_t key, ByteVector& bytes) const;

  // The value under a key, or null. The u32, u8 and i8 reads go through its getters.
  const CKeyPair* Find(int32_t key) const;

  // Stores the record's flat form as a buffer; over 65534 bytes throws "buffer is too large!".
  template <class Record>
  void SetRecord(int32_t key, const Record& record) {
    values.scratch.clear();
    record.Serialize(values.scratch);
    SetBuffer(key, values.scratch);
  }

  // False when the key is missing, not a buffer, or the record runs short (a partly read record
  // keeps what was read).
  template <class Record>
  bool GetRecord(int32_t key, Record& record) {
    const CKeyPair* pair = Find(key);
    if (!pair || pair->Type() != kKeyBuffer) return false;
    values.scratch = pair->Bytes();
    PacketReader reader(values.scratch);
    try {
      record.Deserialize(reader);
    } catch (const char*) {
      return false;
    }
    return true;
  }

};

using KVPacketPtr = mimsa::stshared_ptr<KVPacket>;

// A new packet with the header and every value of `source`: a post stamps its command into the
// packet it queues, so one packet's keys go out under two commands only as two packets.
KVPacketPtr CopyKVPacket(const KVPacket& source);

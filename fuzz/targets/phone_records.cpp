// Every record of the tagged encoding that the program reads: the phone's answers and envelope,
// the check-install reply and the saved-account file. A record read from any bytes must write
// bytes that read back to the same record.
#include <cstring>

#include "fuzz_input.h"
#include "phone_record_list.h"
#include "protocol/hall_records.h"
#include "protocol/phone_records.h"
#include "protocol/yvo.h"
#include "protocol/yvo_fields.h"

namespace {

// Outermost records are bare field sequences; the others travel as the structure at tag 0.
template <class R, bool kBare>
void Check(const uint8_t* data, uint32_t size) {
  auto read = [](const uint8_t* bytes, uint32_t length, R& record) {
    ramo::YvoReader reader(bytes, length);
    if (kBare)
      record.decode(reader);
    else
      reader.readStruct(record, 0, true);
  };
  auto write = [](const R& record) {
    ramo::YvoWriter writer;
    if (kBare)
      record.encode(writer);
    else
      writer.writeStruct(record, 0);
    return writer.getBytes();
  };
  R record;
  try {
    read(data, size, record);
  } catch (const ramo::YvoDecodeException&) {
    return;
  }
  ramo::YvoBytes once = write(record);
  R again;
  read(once.data(), static_cast<uint32_t>(once.size()), again);  // a throw here is a finding
  FUZZ_CHECK(write(again) == once);
}

using CheckFn = void (*)(const uint8_t*, uint32_t);

#define PM_CHECK_RECORD(Record, bare) Check<Record, bare>,
const CheckFn kRecords[] = {PM_PHONE_RECORDS(PM_CHECK_RECORD)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  kRecords[in.pick % (sizeof(kRecords) / sizeof(kRecords[0]))](in.data, in.size);
  return 0;
}

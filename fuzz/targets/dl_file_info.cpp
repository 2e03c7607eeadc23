// The downloaded files' records: one record's flat form, "dlfileinfo.conf" as a whole, and the
// download descriptor a page hands over ("...?dlgameid=...&md5=...").
#include <string>

#include "foundation/context/dl_file_info_file.h"
#include "foundation/dl_file_info.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t rawSize) {
  fuzzinput::Split in;
  if (!fuzzinput::SplitPick(raw, rawSize, &in)) return 0;
  switch (in.pick % 3) {
    case 0: {
      DlFileInfo record;
      // The result goes unchecked, so whatever a refused input left in the record also goes
      // through the round trip.
      record.Deserialize(in.data, in.size);
      ByteVector once, twice;
      if (!record.Serialize(once)) break;
      DlFileInfo again;
      again.Deserialize(once.data(), static_cast<uint32_t>(once.size()));
      // The input itself is not compared; only the rewritten form must come back unchanged.
      FUZZ_CHECK(again.Serialize(twice) && twice == once);
      break;
    }
    case 1: {
      ByteVector bytes(in.data, in.data + in.size);
      std::vector<DlFileInfo> records = ParseDlFileInfoFile(bytes);
      // Holds the parser to at least two input bytes per record: 11 bytes allow 5 records at most.
      FUZZ_CHECK(records.size() <= bytes.size() / 2);
      ByteVector built = BuildDlFileInfoFile(records);
      FUZZ_CHECK(BuildDlFileInfoFile(ParseDlFileInfoFile(built)) == built);
      break;
    }
    default: {
      std::string type;
      const std::string descriptor(reinterpret_cast<const char*>(in.data), in.size);
      // The top bit sets the flag within this case: picks 2 and 128 both leave remainder 2, but
      // pass false and true.
      ParseDownloadUrl(descriptor, &type, (in.pick & 0x80) != 0);
      break;
    }
  }
  return 0;
}

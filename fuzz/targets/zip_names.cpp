// The cleaning of an archive entry's stored name: whatever the name, what is left must not start
// with a drive or a separator and must hold no ".." step, so it lands below the base folder. The
// input is read as 16-bit units, as the names are after their conversion on Windows.
#include <string>

#include "devices/zip_entry_name.h"
#include "fuzz_input.h"

namespace {

bool HasParentStep(const std::wstring& name) {
  for (size_t at = name.find(L".."); at != std::wstring::npos; at = name.find(L"..", at + 1)) {
    const bool startsStep = at == 0 || IsNameSeparator(name[at - 1]);
    const bool endsStep = at + 2 == name.size() || IsNameSeparator(name[at + 2]);
    if (startsStep && endsStep) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring name;
  for (size_t i = 0; i + 1 < size; i += 2) name += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
  const std::wstring cleaned = CleanEntryName(name);
  FUZZ_CHECK(cleaned.size() <= name.size());
  FUZZ_CHECK(name.compare(name.size() - cleaned.size(), cleaned.size(), cleaned) == 0);
  FUZZ_CHECK(cleaned.empty() || !IsNameSeparator(cleaned[0]));
  FUZZ_CHECK(!(cleaned.size() >= 2 && cleaned[1] == L':' &&
               ((cleaned[0] >= L'a' && cleaned[0] <= L'z') || (cleaned[0] >= L'A' && cleaned[0] <= L'Z'))));
  FUZZ_CHECK(!HasParentStep(cleaned));
  FUZZ_CHECK(CleanEntryName(cleaned) == cleaned);
  return 0;
}

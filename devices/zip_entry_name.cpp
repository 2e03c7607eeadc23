#include "devices/zip_entry_name.h"

namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsSeparator(wchar_t c) { return IsNameSeparator(c); }

}  // namespace

std::wstring CleanEntryName(std::wstring name) {
  for (bool changed = true; changed;) {
    changed = false;
    if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == L':') {
      name.erase(0, 2);
      changed = true;
    }
    if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
      changed = true;
    }
    // The last ".." that is a whole step: at the start or after a separator, and before a
    // separator or the end.
    for (size_t at = name.rfind(L".."); at != std::wstring::npos; at = at ? name.rfind(L"..", at - 1) : std::wstring::npos) {
      const bool startsStep = at == 0 || IsSeparator(name[at - 1]);
      const bool endsStep = at + 2 == name.size() || IsSeparator(name[at + 2]);
      if (startsStep && endsStep) {
        name.erase(0, at + 2 < name.size() ? at + 3 : at + 2);
        changed = true;
        break;
      }
    }
  }
  return name;
}

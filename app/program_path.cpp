/*
 * Builds paths on GetExeDirW; a null or empty relative path gives the folder with a backslash.
 */
#include "app/program_path.h"

#include "foundation/general.h"

namespace app {

std::wstring MakeProgramPath(const wchar_t* relativePath) {
  std::wstring path = GetExeDirW();
  if (relativePath == nullptr || *relativePath != L'\\') path += L'\\';
  if (relativePath != nullptr) path += relativePath;
  return path;
}

}  // namespace app

// Runs a registration script: the text format COM servers have long carried as a REGISTRY
// resource, written by hand and applied to the registry on registration and unregistration.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {clsid} = s 'Name'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Tokens are separated by white space; a name or a value is a bare word or a text in single
// quotes, where two quotes stand for one. Keywords (NoRemove, ForceRemove, val, s) are matched
// without regard to case and only when bare. "= s 'text'" after a key name sets its default value;
// "val name = s 'text'" inside a key's braces sets a named value. Only string values exist here.
//
// Registering creates each key and sets its values; a ForceRemove key is deleted with everything
// below it first. Unregistering walks the same tree: a ForceRemove key goes whole; a plain key
// loses the named values the script gives it and is deleted once nothing is left below it; a
// NoRemove key stays (only what the script put below it goes). Keys that are missing are skipped.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace pindle {

// The answer for a script that does not follow the format (nothing is written then).
constexpr HRESULT kScriptSyntaxError = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

using ScriptReplacements = std::vector<std::pair<std::wstring, std::wstring>>;

// Replaces each "%NAME%" with its value, quotes doubled so the value reads back as given inside
// a quoted text; "%%" gives "%". kScriptSyntaxError for an unknown or unterminated name.
HRESULT ExpandScript(const std::wstring& script, const ScriptReplacements& replacements,
                     std::wstring& out);

// A root key name the script may open ("HKCR", "HKEY_CLASSES_ROOT", ...) and the key it means.
struct ScriptRoot {
  std::wstring name;
  HKEY key;
};
using ScriptRoots = std::vector<ScriptRoot>;

// HKCR, HKCU, HKLM and HKU under their short and long names.
ScriptRoots StandardScriptRoots();

enum class ScriptAction { Register, Unregister };

// Parses the whole (expanded) script first and writes nothing when it is malformed. A
// registration that fails half-way is undone by unregistering the same script; the first error is
// answered. Unregistration goes on past errors and answers the first one.
HRESULT RunScript(const std::wstring& script, ScriptAction action, const ScriptRoots& roots);

}  // namespace pindle

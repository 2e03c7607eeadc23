// What the tests of the sign-in facade and the sign-in dialog share: our sign-on component
// installed where a user's PC has it (the common program-files folder, the hall's folder named in
// HKLM), its script and log files, and the digests the component accepts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brevotest {

std::wstring ExeFolder();
std::wstring CommonFiles();
std::wstring CommonBin();
std::wstring VersionedBin();
std::wstring HallFolder();
std::wstring HallBin();
// Sets the HKLM value, or deletes it when value is null.
void SetHklm(const wchar_t* key, const wchar_t* name, const std::wstring* value);
void MakeFolders(const std::wstring& path);
// Removes the component, its script, log and store from the folder.
void RemoveFolderFiles(const std::wstring& folder);
// copy: "v1", "v2" or "bare".
void Install(const std::wstring& copy, const std::wstring& folder);
void WriteFile(const std::wstring& path, const std::string& bytes);
std::string ReadFile(const std::wstring& path);
std::vector<uint8_t> Md5Of(const std::string& bytes);
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace brevotest

// Sends the sign-on event window one WM_COPYDATA from a window of this process:
//   brevo_sender WINDOW KIND FILE   (WINDOW in decimal; FILE holds the data)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HWND target = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(wcstoul(argv[1], nullptr, 10)));
  ULONG_PTR kind = wcstoul(argv[2], nullptr, 10);
  FILE* f = _wfopen(argv[3], L"rb");
  if (!f) return 3;
  std::vector<BYTE> bytes;
  BYTE chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  HWND own = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  COPYDATASTRUCT data{kind, static_cast<DWORD>(bytes.size()), bytes.data()};
  SendMessageW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(own), reinterpret_cast<LPARAM>(&data));
  DestroyWindow(own);
  return 0;
}

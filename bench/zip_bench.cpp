// Extracts a whole archive through the ZIP extraction wrapper in the driver flow's order (open,
// base folder, count, then each entry under its cleaned name) and prints the time it took.
// Usage: zip_bench.exe ARCHIVE OUT_FOLDER. bench/zip_bench.sh runs it beside Debian's unzip.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "devices/zip_archive.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) {
    fprintf(stderr, "usage: zip_bench ARCHIVE OUT_FOLDER\n");
    return 2;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  ArchiveHandle* archive = OpenArchiveFile(argv[1], nullptr);
  if (archive == nullptr) {
    fprintf(stderr, "zip_bench: cannot open the archive\n");
    return 1;
  }
  SetExtractFolder(archive, argv[2]);
  ArchiveEntryInfo info;
  GetArchiveEntry(archive, -1, &info);
  const int32_t count = info.index;
  long long bytes = 0;
  int failures = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (GetArchiveEntry(archive, i, &info) != kArchiveOk ||
        ExtractArchiveEntry(archive, i, info.name.c_str()) != kArchiveOk) {
      ++failures;
      continue;
    }
    bytes += info.uncompressedSize;
  }
  CloseArchive(archive);
  QueryPerformanceCounter(&end);
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  printf("entries=%d bytes=%lld failures=%d seconds=%.3f\n", count, bytes, failures, seconds);
  return failures == 0 ? 0 : 1;
}

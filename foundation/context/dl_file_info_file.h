// "dlfileinfo.conf": the downloaded files' records as one file. Kept free of <windows.h>, so the
// reading also builds natively (fuzz/).
#pragma once

#include <vector>

#include "foundation/dl_file_info.h"
#include "foundation/flat_record.h"

// The content of "dlfileinfo.conf" for a list (u32 count, then each record's u16 length and
// flat form); records the format cannot hold are left out and not counted.
ByteVector BuildDlFileInfoFile(const std::vector<DlFileInfo>& records);
// Reads such content; stops at the first count or length the bytes cannot satisfy.
std::vector<DlFileInfo> ParseDlFileInfoFile(const ByteVector& bytes);

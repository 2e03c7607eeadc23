// Whole-file reads and writes for the small binary files the program keeps in its configuration
// folder. A write goes to "<path>.tmp" first and then replaces the file, so a crash or a full
// disk never leaves a half-written file where a complete one was.
#pragma once

#include <string>

#include "foundation/flat_record.h"

// Narrow (system code page) paths.
bool WriteFileReplacing(const std::string& path, const ByteVector& bytes);
// False when the file cannot be opened, is empty or cannot be read whole.
bool ReadWholeFile(const std::string& path, ByteVector& bytes);

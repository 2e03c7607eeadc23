// The adb executable beside the program and the splitter that turns a queued command line back
// into words: shared by the command builders and the worker that runs the lines.
#pragma once

#include <string>

// ---- the adb executable ----

// The adb executable's file name, "norb.exe" unless a test names a copy of its own (so that its
// process lookups and starts never touch a norb.exe that is not the test's).
const char* GetAdbExecutableName();
void SetAdbExecutableName(const char* fileName);

// A double quote, the program folder (ANSI code page), "\", the executable's name, a double quote.
std::string GetQuotedAdbPath();
// The same path without the quotes.
std::string GetAdbExecutablePath();

// ---- words ----

// Splits a command line into words: blanks and tabs separate, double quotes group (and are
// dropped), a CR or LF ends the line unless keepLineEnds is set. The words are separate heap
// copies in a heap array; free them with FreeArgv.
int SplitCommandLine(const char* text, char*** words, int keepLineEnds);
void FreeArgv(int count, char** words);

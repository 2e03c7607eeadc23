// A library named like the sign-on component that exports no class object, for the tests of the
// program's refusal of it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, void*) { return TRUE; }

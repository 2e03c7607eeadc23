// Stands in for the 32-bit driver installer on 64-bit Windows: SetupAPI refuses a 32-bit process
// there, and the installer ends with that code.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return static_cast<int>(0xE0000235); }

// The main program's entry. Start-up is not built yet: the program returns at once and, so far,
// only carries the exports of the phone codec (PelmarMorvaneUI.def).
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }

// A program that only waits, copied under chosen names for the process-name tests.
#include <windows.h>

int main() {
  Sleep(60000);
  return 0;
}

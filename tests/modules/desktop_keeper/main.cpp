// Holds Wine's desktop open between tests, which would otherwise each wait for a new one to start.
// Says when it is there, and ends with its standard input.

#include <windows.h>

#include <cstdio>

int main() {
  GetDesktopWindow();
  std::puts("ready");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
}

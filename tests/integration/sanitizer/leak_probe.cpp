// A program that loses memory on purpose: run under the sanitizer build's
// suppressions, LeakSanitizer must still report it.
#include <cstdio>
#include <cstring>

int main() {
  char* lost = new char[100];
  std::strcpy(lost, "lost on purpose");
  std::puts(lost);
  lost = nullptr;
  return 0;
}

/* The status benchmark's reference: the least a status answer costs as a process. Reads
 * $XDG_DATA_HOME/com.tesk.orvalo/runtime-state.json whole and prints it with a line feed. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  const char* data = getenv("XDG_DATA_HOME");
  char path[4096];
  if (data == NULL || snprintf(path, sizeof path, "%s/com.tesk.orvalo/runtime-state.json", data) >= (int)sizeof path)
    return 1;
  FILE* in = fopen(path, "rb");
  if (in == NULL) return 1;
  char buf[16384];
  size_t n = fread(buf, 1, sizeof buf, in);
  fclose(in);
  if (fwrite(buf, 1, n, stdout) != n || fputc('\n', stdout) == EOF || fflush(stdout) != 0) return 1;
  return 0;
}

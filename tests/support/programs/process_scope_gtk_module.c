/* A GTK module that, like many a plug-in, calls GTK without being linked with it: its references
 * are bound from the process's global symbol scope when it is loaded into a GTK program. Loaded
 * through GTK_MODULES, it adds a line with its process's id and GTK's major version to the file
 * that ORVALO_TEST_MODULE_OUT names (every GTK program of the environment loads it: the web
 * engine's processes too). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern unsigned int gtk_get_major_version(void);

void gtk_module_init(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  const char* out = getenv("ORVALO_TEST_MODULE_OUT");
  if (out == NULL) return;
  FILE* f = fopen(out, "a");
  if (f == NULL) return;
  fprintf(f, "%d gtk %u\n", (int)getpid(), gtk_get_major_version());
  fclose(f);
}

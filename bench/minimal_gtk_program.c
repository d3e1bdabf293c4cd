/* The reference of the idle-memory benchmark: a program that links GTK 3, initialises it as far as
 * the environment allows (without a display gtk_init_check only sets up GLib and GDK), writes
 * "ready" to the file named by its argument and then idles in a GLib main loop until it is
 * signalled. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  gboolean shown = gtk_init_check(&argc, &argv);
  if (argc > 1) {
    FILE* f = fopen(argv[1], "w");
    if (!f) return 1;
    fprintf(f, "ready %s\n", shown ? "display" : "no-display");
    fclose(f);
  }
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_main_loop_run(loop);
  return 0;
}

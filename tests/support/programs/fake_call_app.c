/* A stand-in call application for call-detection tests, built under the name of the call
 * application it plays ("zoom"). It records from the sound server's default source (so the
 * server lists a source output carrying its process id) and shows one X window titled with its
 * first argument, its _NET_WM_PID set. It prints "ready" once both are in place and runs until
 * its standard input closes or it is killed.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static pa_simple* recorder;

static void* keep_reading(void* unused) {
  (void)unused;
  char buffer[3200];
  for (;;) {
    if (pa_simple_read(recorder, buffer, sizeof buffer, NULL) < 0) break;
  }
  return NULL;
}

int main(int argc, char** argv) {
  const char* title = argc > 1 ? argv[1] : "Meeting";
  const pa_sample_spec spec = {.format = PA_SAMPLE_S16LE, .rate = 16000, .channels = 1};
  int error = 0;
  recorder = pa_simple_new(NULL, "fake call", PA_STREAM_RECORD, NULL, "call microphone", &spec, NULL, NULL, &error);
  if (!recorder) {
    fprintf(stderr, "cannot record: %s\n", pa_strerror(error));
    return 1;
  }
  pthread_t reader;
  pthread_create(&reader, NULL, keep_reading, NULL);

  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  (const unsigned char*)title, (int)strlen(title));
  const long pid = (long)getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char*)&pid, 1);
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
  }
  XCloseDisplay(display);
  return 0;
}

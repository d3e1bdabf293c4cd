/* A child that says which descriptors it was started with: one line per open descriptor,
 * "<number> <what /proc/self/fd/<number> names>" (a path, "socket:[<inode>]", "pipe:[<inode>]"),
 * in ascending order. The report goes to the file named by ORVALO_FD_REPORT when it is set
 * (written whole under a temporary name, then renamed), else to standard output.
 *
 *   fd_report [anything]        the arguments are ignored (a link opener passes one)
 *
 * Exits 0 once the report is written, 1 when it could not be. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int by_number(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

int main(void) {
  int fds[1024];
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  const int own = dirfd(dir);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL && count < sizeof fds / sizeof fds[0]) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own) fds[count++] = fd;
  }
  qsort(fds, count, sizeof fds[0], by_number);

  char report[65536];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fds[i]);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) continue;  /* the listing's own descriptor, closed since */
    target[n] = '\0';
    int w = snprintf(report + used, sizeof report - used, "%d %s\n", fds[i], target);
    if (w < 0 || (size_t)w >= sizeof report - used) break;
    used += (size_t)w;
  }
  closedir(dir);

  const char* file = getenv("ORVALO_FD_REPORT");
  if (!file || !*file) return fwrite(report, 1, used, stdout) == used && fflush(stdout) == 0 ? 0 : 1;
  char temporary[4200];
  snprintf(temporary, sizeof temporary, "%s.%d.tmp", file, (int)getpid());
  int out = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return 1;
  if (write(out, report, used) != (ssize_t)used || close(out) != 0) return 1;
  return rename(temporary, file) == 0 ? 0 : 1;
}

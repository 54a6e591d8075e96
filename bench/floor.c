/* floor FOLDER [SECONDS]: the least work of any listing of FOLDER, which reads the folder and
 * stats each entry and nothing more. Repeats that for SECONDS (default 2) and prints the
 * median time of one pass in microseconds per entry, then the number of entries. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

enum { kMaxPasses = 100000 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* One pass: every entry but "." and "..", stat'ed relative to the open folder. */
static long listOnce(const char* path) {
  DIR* folder = opendir(path);
  if (!folder) {
    perror(path);
    exit(2);
  }
  long entries = 0;
  struct dirent* entry;
  struct stat status;
  while ((entry = readdir(folder)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) ++entries;
  }
  closedir(folder);
  return entries;
}

static int byValue(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor FOLDER [SECONDS]\n");
    return 2;
  }
  double seconds = argc > 2 ? atof(argv[2]) : 2.0;
  static double passes[kMaxPasses];
  long entries = listOnce(argv[1]); /* the first pass only warms the caches */
  int count = 0;
  for (double end = now() + seconds; count < kMaxPasses && (count < 3 || now() < end); ++count) {
    double start = now();
    listOnce(argv[1]);
    passes[count] = now() - start;
  }
  qsort(passes, count, sizeof passes[0], byValue);
  printf("%.4f %ld\n", passes[count / 2] * 1e6 / (entries ? entries : 1), entries);
  return 0;
}

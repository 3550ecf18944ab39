/* Times two commands run alternately, one run of each at a time, and prints
 * the median wall time of each and the median of the pairs' ratios (the
 * second command's time over the first's). On a shared machine the load
 * drifts from one second to the next; runs taken in pairs see nearly the same
 * load, so the ratio of a pair hardly moves with it. Each run's standard
 * output goes to /dev/null; every run must exit 0.
 *
 * Usage: alternate PAIRS COMMAND... -- COMMAND...
 * Prints: "<first ms> <second ms> <ratio>" */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kWarmUpPairs = 20 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* The wall time of one run of `argv`, or a negative number when it failed. */
static double timed_run(char** argv, int null_out) {
  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    dup2(null_out, STDOUT_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  const double elapsed = now_ms() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, by_value);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
  int split = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) split = i;
  }
  const int pairs = argc > 1 ? atoi(argv[1]) : 0;
  if (pairs <= 0 || split <= 2 || split == argc - 1) {
    fputs("usage: alternate PAIRS COMMAND... -- COMMAND...\n", stderr);
    return 2;
  }
  argv[split] = NULL;
  char** first = argv + 2;
  char** second = argv + split + 1;
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  double* times[2] = {malloc(sizeof(double) * (size_t)pairs),
                      malloc(sizeof(double) * (size_t)pairs)};
  double* ratios = malloc(sizeof(double) * (size_t)pairs);
  if (null_out < 0 || !times[0] || !times[1] || !ratios) {
    perror("alternate");
    return 1;
  }
  for (int i = -kWarmUpPairs; i < pairs; ++i) {
    const double a = timed_run(first, null_out);
    const double b = timed_run(second, null_out);
    if (a < 0 || b < 0) {
      fprintf(stderr, "alternate: %s failed\n", a < 0 ? first[0] : second[0]);
      return 1;
    }
    if (i < 0) continue;
    times[0][i] = a;
    times[1][i] = b;
    ratios[i] = b / a;
  }
  printf("%.3f %.3f %.3f\n", median(times[0], pairs), median(times[1], pairs),
         median(ratios, pairs));
  return 0;
}

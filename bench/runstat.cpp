// runstat [-n RUNS] [-a] -- PROGRAM [ARG...]: runs the program RUNS times in a
// row (standard output to /dev/null) and prints one line of figures: the median
// wall time, the median CPU time of the program itself (user + system, from
// wait4), and the largest peak RSS. -a also prints every run. A run that exits
// with a non-zero status stops the measurement with status 1.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double wall_ms, user_ms, sys_ms;
  long maxrss_kib;
};

double Ms(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

Run RunOnce(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  double start = Now();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "runstat: cannot start %s: %s\n", argv[0], std::strerror(rc));
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {}
  double wall = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "runstat: %s failed (wait status %d)\n", argv[0], status);
    std::exit(1);
  }
  return {wall, Ms(usage.ru_utime), Ms(usage.ru_stime), usage.ru_maxrss};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool all = false;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "-a") == 0) all = true;
  }
  if (i + 1 >= argc || runs < 1) {
    std::fprintf(stderr, "usage: runstat [-n RUNS] [-a] -- PROGRAM [ARG...]\n");
    return 2;
  }
  char** program = argv + i + 1;

  std::vector<double> wall, cpu, user, sys;
  long maxrss = 0;
  for (int r = 0; r < runs; ++r) {
    Run run = RunOnce(program);
    if (all)
      std::printf("run %d wall_ms=%.3f user_ms=%.3f sys_ms=%.3f maxrss_kib=%ld\n", r + 1, run.wall_ms, run.user_ms,
                  run.sys_ms, run.maxrss_kib);
    wall.push_back(run.wall_ms);
    cpu.push_back(run.user_ms + run.sys_ms);
    user.push_back(run.user_ms);
    sys.push_back(run.sys_ms);
    maxrss = std::max(maxrss, run.maxrss_kib);
  }
  std::printf("runs=%d wall_ms=%.3f cpu_ms=%.3f user_ms=%.3f sys_ms=%.3f maxrss_kib=%ld\n", runs, Median(wall),
              Median(cpu), Median(user), Median(sys), maxrss);
  return 0;
}

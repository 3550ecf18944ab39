/* A minimal device for the end-to-end benchmark: a pseudo-terminal whose
 * device side answers every command line at once with an empty success
 * response (type 0x01, length 2, status 0). It prints the port's path on one
 * line, then serves until it is sent SIGTERM or SIGINT. It keeps the port open
 * itself, so that a client closing it never hangs the device side up.
 *
 * Usage: responder [LINK]   also makes LINK a symbolic link to the port */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static const char kAnswer[] = "0102000000\r\n";

static volatile sig_atomic_t stop;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static int make_raw(int fd) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return -1;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  return tcsetattr(fd, TCSANOW, &t);
}

static int write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    bytes += n;
    size -= (size_t)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("responder: posix_openpt");
    return 1;
  }
  const char* path = ptsname(master);
  const int slave = path ? open(path, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (slave < 0 || make_raw(slave) != 0) {
    perror("responder: pty");
    return 1;
  }
  if (argc > 1) {
    unlink(argv[1]);
    if (symlink(path, argv[1]) != 0) {
      perror("responder: symlink");
      return 1;
    }
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  printf("%s\n", path);
  fflush(stdout);

  char buffer[65536];
  while (!stop) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n' && write_all(master, kAnswer, sizeof kAnswer - 1) != 0) {
        perror("responder: write");
        return 1;
      }
    }
  }
  if (argc > 1) unlink(argv[1]);
  close(slave);
  return 0;
}

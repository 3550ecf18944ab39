/* The yardstick of the end-to-end benchmark: the least a client can do for one
 * exchange on a serial port, in plain C. It makes the same system calls on the
 * port as vantor (open, exclusive access, raw 8N1 with RTS/CTS, 115200 baud,
 * DTR, a poll before each read and write, drain, release), sends one Ping
 * command frame as a hexadecimal line, reads the response line and prints what
 * vantor prints for it.
 *
 * Usage: c_client PORT          like: vantor -p PORT ping         -> "Pong"
 *        c_client PORT HEX      like: vantor -p PORT command ping HEX
 *                                                                   -> "Response: <hex>" */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

enum { kPing = 2, kMaxPayload = 65535, kTimeoutMs = 500 };

static const char kDigits[] = "0123456789abcdef";

static int fail(const char* what) {
  fprintf(stderr, "Error: %s\n", what);
  return 1;
}

static int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static char* put_byte(char* out, unsigned byte) {
  *out++ = kDigits[byte >> 4];
  *out++ = kDigits[byte & 0xF];
  return out;
}

static int open_port(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, TIOCEXCL) != 0) return -1;
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return -1;
  t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                           IXON | IXOFF | IXANY);
  t.c_iflag |= IGNPAR;
  t.c_oflag &= ~(tcflag_t)OPOST;
  t.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &t) != 0) return -1;
  if (cfsetispeed(&t, B115200) == 0 && cfsetospeed(&t, B115200) == 0) tcsetattr(fd, TCSANOW, &t);
  const int dtr = TIOCM_DTR;
  if (ioctl(fd, TIOCMBIS, &dtr) != 0 && errno != ENOTTY && errno != EINVAL) return -1;
  return fd;
}

static int wait_for(int fd, short events) {
  struct pollfd entry = {fd, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, kTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready == 1 && entry.revents == events ? 0 : -1;
}

static int send_line(int fd, const char* line, size_t size) {
  while (size > 0) {
    if (wait_for(fd, POLLOUT) != 0) return -1;
    const ssize_t n = write(fd, line, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    line += n;
    size -= (size_t)n;
  }
  return tcdrain(fd);
}

/* Reads one line into `line` (at most `capacity` bytes) and returns its length. */
static ssize_t read_line(int fd, char* line, size_t capacity) {
  size_t size = 0;
  while (size == 0 || line[size - 1] != '\n') {
    if (size == capacity || wait_for(fd, POLLIN) != 0) return -1;
    const ssize_t n = read(fd, line + size, capacity - size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return -1;
    size += (size_t)n;
  }
  return (ssize_t)size;
}

/* Decodes the hexadecimal digits of `line`, skipping white space, in place. */
static ssize_t decode_line(char* line, size_t size) {
  size_t digits = 0;
  for (size_t i = 0; i < size; ++i) {
    if (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r')) continue;
    if (digit(line[i]) < 0) return -1;
    line[digits++] = line[i];
  }
  if (digits % 2 != 0) return -1;
  for (size_t i = 0; i < digits / 2; ++i)
    line[i] = (char)(digit(line[2 * i]) << 4 | digit(line[2 * i + 1]));
  return (ssize_t)(digits / 2);
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return fail("usage: c_client PORT [HEX]");
  const char* hex = argc == 3 ? argv[2] : "";
  const size_t hex_size = strlen(hex);
  if (hex_size % 2 != 0) return fail("odd number of digits");
  const size_t payload_size = 4 + hex_size / 2;
  if (payload_size > kMaxPayload) return fail("payload too large");

  static char line[2 * (3 + kMaxPayload) + 2];
  char* out = line;
  out = put_byte(out, 0x01);
  out = put_byte(out, payload_size & 0xFF);
  out = put_byte(out, payload_size >> 8);
  for (unsigned shift = 0; shift < 32; shift += 8) out = put_byte(out, (kPing >> shift) & 0xFF);
  for (size_t i = 0; i < hex_size; i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return fail("invalid hex character");
    out = put_byte(out, (unsigned)(high << 4 | low));
  }
  *out++ = '\r';
  *out++ = '\n';

  const int fd = open_port(argv[1]);
  if (fd < 0) return fail(strerror(errno));
  ssize_t frame_size = -1;
  if (send_line(fd, line, (size_t)(out - line)) == 0) {
    do {
      frame_size = read_line(fd, line, sizeof line);
      if (frame_size >= 0) frame_size = decode_line(line, (size_t)frame_size);
    } while (frame_size > 0 && line[0] == 0x02); /* skip events */
  }
  ioctl(fd, TIOCNXCL);
  close(fd);

  if (frame_size < 5 || line[0] != 0x01) return fail("no valid response");
  const size_t length = (unsigned char)line[1] | (size_t)(unsigned char)line[2] << 8;
  if (length < 2 || (size_t)frame_size < 3 + length) return fail("invalid response");
  if (line[3] != 0 || line[4] != 0) return fail("device returned an error");
  if (argc == 2) return fputs("Pong\n", stdout) == EOF || fflush(stdout) != 0;

  static char result[sizeof "Response: \n" + 2 * kMaxPayload];
  out = result + sprintf(result, "Response: ");
  for (size_t i = 5; i < 3 + length; ++i) out = put_byte(out, (unsigned char)line[i]);
  *out++ = '\n';
  return fwrite(result, 1, (size_t)(out - result), stdout) != (size_t)(out - result) ||
         fflush(stdout) != 0;
}

/* Runs a program with one more argument read from a file, for arguments too
 * long for a benchmark driver's own command line (Linux takes at most 128 KiB
 * in one argument, and the driver gets the whole command as one):
 *
 *   exec_with_arg FILE PROGRAM [ARG...]   runs PROGRAM ARG... <contents of FILE>
 *
 * The file's contents, without a final line feed, become the last argument.
 * It replaces itself with PROGRAM (execv), so a timing covers both. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: exec_with_arg FILE PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  static char contents[1 << 20];
  const size_t size = file ? fread(contents, 1, sizeof contents - 1, file) : 0;
  if (!file || ferror(file) || !feof(file)) {
    perror("exec_with_arg: FILE");
    return 2;
  }
  contents[size > 0 && contents[size - 1] == '\n' ? size - 1 : size] = '\0';
  char** args = calloc((size_t)argc, sizeof *args);
  if (!args) return 2;
  for (int i = 2; i < argc; ++i) args[i - 2] = argv[i];
  args[argc - 2] = contents;
  execv(args[0], args);
  perror("exec_with_arg: PROGRAM");
  return 2;
}

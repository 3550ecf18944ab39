// Fuzzes the command-line parser with arbitrary argument lists: the input is
// split on NUL bytes into words, the first being the program path. Each list is
// parsed twice, for a plain stream and for a colour terminal; the two outcomes
// must agree once the colour sequences are removed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "fuzz_support.hpp"

namespace vantor::fuzz {
namespace {

std::vector<std::string> words_of(std::string_view input) {
  std::vector<std::string> words;
  for (;;) {
    const std::size_t end = input.find('\0');
    words.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) return words;
    input.remove_prefix(end + 1);
  }
}

// Messages show the words concerned as they were typed, and usage lines the
// program name: with an escape character among the words the texts cannot be
// compared for colour; with ill-formed UTF-8 in the program path the text is not
// UTF-8 either (any other word that is not UTF-8 is refused with a fixed message).
void check_exit(const CliExit& plain, const CliExit& coloured,
                const std::vector<std::string>& words) {
  check(plain.status == coloured.status && plain.to_stderr == coloured.to_stderr,
        "the colour setting changed the outcome", plain.text);
  check(plain.status == 0 || plain.status == 2, "exit status is neither 0 nor 2", plain.text);
  check((plain.status == 0) == !plain.to_stderr, "help or version not on standard output",
        plain.text);
  check(!plain.text.empty() && plain.text.back() == '\n', "message does not end a line",
        plain.text);
  if (is_utf8(words[0])) check(is_utf8(plain.text), "message is not UTF-8", plain.text);
  for (const std::string& word : words) {
    if (word.find('\x1b') != std::string::npos) return;
  }
  check(plain.text.find('\x1b') == std::string::npos, "escape sequence without colour", plain.text);
  check(strip_ansi(coloured.text) == plain.text, "colour changed the text", coloured.text);
}

void check_cli(const Cli& plain, const Cli& coloured, const std::vector<std::string>& words) {
  check(plain.port == coloured.port && plain.debug == coloured.debug &&
            plain.command.index() == coloured.command.index(),
        "the colour setting changed the command line", plain.port);
  for (std::size_t i = 1; i < words.size(); ++i) {
    check(is_utf8(words[i]), "a word that is not UTF-8 was accepted", words[i]);
  }
}

}  // namespace
}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantor;
  const std::vector<std::string> words =
      fuzz::words_of(std::string_view(reinterpret_cast<const char*>(data), size));
  const CliTerminal plain_stream{};
  const CliTerminal colour_terminal{true, true, std::string("xterm-256color"), false};
  const auto plain = parse_cli(words, plain_stream);
  const auto coloured = parse_cli(words, colour_terminal);
  fuzz::check(plain.index() == coloured.index(), "the colour setting changed acceptance");
  if (const auto* exit = std::get_if<CliExit>(&plain)) {
    fuzz::check_exit(*exit, std::get<CliExit>(coloured), words);
  } else {
    fuzz::check_cli(std::get<Cli>(plain), std::get<Cli>(coloured), words);
  }
  return 0;
}

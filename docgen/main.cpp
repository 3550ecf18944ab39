// vantor-docgen: writes the manual pages and shell completions of both
// programs, made from their command-line definitions, under a directory laid
// out as share/ is:
//   man/man1/vantor.1, man/man1/vantor-virtual-modem.1
//   bash-completion/completions/NAME, zsh/vendor-completions/_NAME,
//   fish/vendor_completions.d/NAME.fish
// Usage: vantor-docgen README.md OUTPUT_DIR. Exits 1 with one line on standard
// error when it cannot read, make or write them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli.hpp"
#include "completion.hpp"
#include "man_page.hpp"
#include "manuals.hpp"
#include "options.hpp"

namespace {

namespace fs = std::filesystem;
using vantor::args::Command;

int fail(const std::string& message) {
  std::fprintf(stderr, "vantor-docgen: %s\n", message.c_str());
  return 1;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !error && out.good();
}

// Writes the documents of one program; names the first file it could not write.
std::string write_program(const fs::path& out, const Command& definition,
                          const vantor::docgen::Manual& manual) {
  const std::string name(definition.name);
  const std::pair<fs::path, std::string> files[] = {
      {out / "man/man1" / (name + ".1"), vantor::docgen::man_page(definition, manual)},
      {out / "bash-completion/completions" / name, vantor::docgen::bash_completion(definition)},
      {out / "zsh/vendor-completions" / ("_" + name), vantor::docgen::zsh_completion(definition)},
      {out / "fish/vendor_completions.d" / (name + ".fish"),
       vantor::docgen::fish_completion(definition)},
  };
  for (const auto& [path, text] : files) {
    if (!write_file(path, text)) return path.string();
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: vantor-docgen README.md OUTPUT_DIR");
  std::ifstream readme_file(argv[1], std::ios::binary);
  if (!readme_file) return fail(std::string("cannot read ") + argv[1]);
  const std::string readme{std::istreambuf_iterator<char>(readme_file), {}};
  auto manual = vantor::docgen::vantor_manual(readme);
  if (!manual) return fail(manual.error());
  const fs::path out = argv[2];
  std::string failed = write_program(out, vantor::cli_definition(), *manual);
  if (failed.empty()) {
    failed = write_program(out, vantor::vmodem::definition(),
                           vantor::docgen::virtual_modem_manual());
  }
  if (!failed.empty()) return fail("cannot write " + failed);
  return 0;
}

// The generated completions, loaded as each shell loads them from share/ and
// asked in the real shell what it offers after a typed line: bash through
// bash-completion's loader and the registered function, zsh through its
// completion system in a pseudo-terminal (zpty) with compadd recording the
// matches, fish through `complete -C`.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "process.hpp"

namespace vantor::docgen {
namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string>;

const std::string kShare = VANTOR_SHARE_DIR;
const std::string kBinDir = fs::path(VANTOR_BINARY).parent_path().string();

// bash: $1 program, $2 the line; prints each reply on its own line. The
// words are split as bash splits them, at blanks and at = and :.
constexpr const char* kBashHarness = R"(
source /usr/share/bash-completion/bash_completion
__load_completion "$1" || exit 3
registered=$(complete -p "$1") || exit 4
fn=${registered#*-F }; fn=${fn%% *}
COMP_LINE=$2
COMP_POINT=${#2}
words=$(sed -E 's/([=:]+)/ \1 /g' <<<"$2")
read -ra COMP_WORDS <<<"$words"
[[ $2 == *[[:space:]=:] ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"$fn" "$1" "${2##*[[:space:]=:]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// zsh: $1 the directory of completion functions, $2 the line. Nothing more is
// typed until the completion has ended (marked by the widget bound to Tab).
constexpr const char* kZshHarness = R"(
zmodload zsh/zpty || exit 3
zpty z zsh -f -i
zpty -w z "PS1='' RPROMPT=''; LISTMAX=100000 LISTPROMPT=''; PATH=$PATH"
zpty -w z "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -d ~/.zcompdump"
zpty -w z 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"
  local h; for h in $hits; do print -rn -- $'"'"'\nMATCH:'"'"'$h$'"'"'\n'"'"'; done
  builtin compadd "$@"
}'
zpty -w z 'complete-and-mark() { zle complete-word; print -rn -- $'"'"'\n'"'"'COMPLETED""MARK$'"'"'\n'"'"' }'
zpty -w z "zle -N complete-and-mark; bindkey '^I' complete-and-mark"
zpty -w z "print READY''MARK"
zpty -r z out '*READYMARK*' || exit 4
zpty -n -w z "$2"$'\t'
zpty -r z out '*COMPLETEDMARK*' || exit 5
print -r -- "${out//$'\r'/}" | sed -n 's/^MATCH://p'
zpty -d z
)";

// fish: $argv[1] the line. (`string` fails when no line had a description.)
constexpr const char* kFishHarness = "complete -C $argv[1] | string replace -r '\\t.*' ''; true";

enum class Shell { Bash, Zsh, Fish };

std::string name_of(Shell shell) {
  switch (shell) {
    case Shell::Bash:
      return "bash";
    case Shell::Zsh:
      return "zsh";
    case Shell::Fish:
      return "fish";
  }
  return "";
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// A scratch directory: the shells' home, and their working directory holding
// two files and a directory for file completion.
class Scratch final {
 public:
  Scratch() {
    char pattern[] = "/tmp/vantor-completion.XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(home());
    fs::create_directories(dir() + "/dir");
    for (const char* file : {"port-a", "port-b"}) std::ofstream(dir() + "/" + file) << "";
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string home() const { return root_ + "/home"; }
  std::string dir() const { return root_ + "/work"; }

 private:
  std::string root_;
};

// What the shell offers after `line`, each word with any "--option=" prefix,
// directory part and trailing slash taken off when `base_names` is set (the
// shells differ in how much of a path they show).
Words complete(Shell shell, const Scratch& scratch, const std::string& line, bool base_names) {
  const std::string program = line.substr(0, line.find(' '));
  const std::string path = "PATH=" + kBinDir + ":/usr/local/bin:/usr/bin:/bin";
  const std::vector<std::string> env = {path,
                                        "HOME=" + scratch.home(),
                                        "XDG_CONFIG_HOME=" + scratch.home() + "/config",
                                        "XDG_DATA_HOME=" + scratch.home() + "/data",
                                        "XDG_DATA_DIRS=" + kShare,
                                        "TERM=dumb"};
  const std::string cd = "cd " + scratch.dir() + " || exit 9; ";
  testing::Finished done;
  switch (shell) {
    case Shell::Bash:
      done = testing::run(find_program("bash"),
                          {"--norc", "--noprofile", "-c", cd + kBashHarness, "bash", program, line},
                          env);
      break;
    case Shell::Zsh:
      done = testing::run(
          find_program("zsh"),
          {"-f", "-c", cd + kZshHarness, "zsh", kShare + "/zsh/vendor-completions", line}, env);
      break;
    case Shell::Fish:
      done = testing::run(find_program("fish"), {"-c", cd + kFishHarness, line}, env);
      break;
  }
  EXPECT_EQ(done.status, 0) << done.err;
  Words words;
  std::size_t start = 0;
  while (start < done.out.size()) {
    const std::size_t end = done.out.find('\n', start);
    std::string word = done.out.substr(start, end - start);
    start = end == std::string::npos ? done.out.size() : end + 1;
    if (word.empty()) continue;
    if (base_names) {
      if (word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
        word.erase(0, word.find('=') + 1);
      }
      while (word.size() > 1 && word.back() == '/') word.pop_back();
      word = fs::path(word).filename().string();
    }
    words.insert(word);
  }
  return words;
}

// The serial devices present, as the completions look for them.
Words serial_devices() {
  Words found;
  for (const char* pattern :
       {"/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*"}) {
    glob_t matches{};
    if (::glob(pattern, 0, nullptr, &matches) == 0) {
      for (std::size_t i = 0; i < matches.gl_pathc; ++i) found.insert(matches.gl_pathv[i]);
    }
    ::globfree(&matches);
  }
  return found;
}

const Words kSubcommands = {
    "read-status",          "ping",     "get-identity", "get-device-url", "request", "get-info",
    "set-application-data", "identify", "command",      "wait",           "help"};

class CompletionTest : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (find_program(name_of(GetParam())).empty()) {
      GTEST_SKIP() << name_of(GetParam()) << " is not installed (scripts/setup.sh installs it)";
    }
    if (GetParam() == Shell::Bash && !fs::exists("/usr/share/bash-completion/bash_completion")) {
      GTEST_SKIP() << "bash-completion is not installed (scripts/setup.sh installs it)";
    }
  }
  Scratch scratch_;
};

TEST_P(CompletionTest, OffersSubcommandsOptionsAndValues) {
  struct Case {
    std::string line;
    Words expected;
    bool base_names = false;  // compare file names only
  };
  const std::string dir = scratch_.dir();
  const std::vector<Case> cases = {
      {"vantor ", kSubcommands},
      {"vantor -", {"-d", "--debug", "-h", "--help", "-p", "--port", "-V", "--version"}},
      {"vantor --p", {"--port"}},
      {"vantor -p /dev/null g", {"get-identity", "get-device-url", "get-info"}},
      {"vantor -dp /dev/null command get-",
       {"get-identity", "get-device-url", "get-response", "get-error", "get-info"}},
      {"vantor --port=/dev/null command ",
       {"read-status", "ping", "get-identity", "get-device-url", "request-connection",
        "close-connection", "send-request", "get-response", "get-error", "get-info",
        "set-application-data", "identify"}},
      {"vantor -p /dev/null request --", {"--help", "--text"}},
      {"vantor -p /dev/null ping -", {"-h", "--help"}},
      {"vantor -p /dev/null wait -t ", {}},
      {"vantor help ", kSubcommands},
      {"vantor help w", {"wait"}},
      {"vantor -p " + dir + "/po", {"port-a", "port-b"}, true},
      {"vantor --port=" + dir + "/po", {"port-a", "port-b"}, true},
      {"vantor-virtual-modem --l", {"--latency", "--link"}},
      {"vantor-virtual-modem --fail ping=1 --fa", {"--fail"}},
      {"vantor-virtual-modem --link " + dir + "/", {"port-a", "port-b", "dir"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(GetParam()) + ": '" + c.line + "'");
    EXPECT_EQ(complete(GetParam(), scratch_, c.line, c.base_names), c.expected);
  }
}

// The devices present come first; only when there are none, or none matches,
// do files take over.
TEST_P(CompletionTest, OffersTheSerialDevicesPresentForThePort) {
  const Words devices = serial_devices();
  if (devices.empty()) {
    EXPECT_EQ(complete(GetParam(), scratch_, "vantor -p ", true),
              Words({"port-a", "port-b", "dir"}));
  } else {
    EXPECT_EQ(complete(GetParam(), scratch_, "vantor -p ", false), devices);
    EXPECT_EQ(complete(GetParam(), scratch_, "vantor -d --port /dev/", false), devices);
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest,
                         ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace vantor::docgen

// Shell completion scripts made from a command-line definition: options,
// subcommands (and "help SUBCOMMAND"), the accepted values of an argument, and
// values by their hint (serial ports, file paths).
//
// The serial ports offered are those present when completing:
// /dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS*; when none
// matches what was typed, ordinary file completion takes over.
#pragma once

#include <string>

#include "arg_parser.hpp"

namespace vantor::docgen {

// Each takes the definition before `with_builtins`.

// For bash-completion's directory (share/bash-completion/completions/NAME), or
// to be sourced: defines a function and registers it with `complete -F`.
std::string bash_completion(const args::Command& definition);

// For zsh's function path (share/zsh/vendor-completions/_NAME): a #compdef
// function built on _arguments.
std::string zsh_completion(const args::Command& definition);

// For fish (share/fish/vendor_completions.d/NAME.fish): `complete` commands.
std::string fish_completion(const args::Command& definition);

}  // namespace vantor::docgen

// Runs the chosen subcommand on an open modem and renders its outcome: the
// result line for standard output, or the failure's debug form.
#pragma once

#include <string>

#include "cli.hpp"
#include "modem.hpp"
#include "result.hpp"
#include "text.hpp"

namespace vantor {

// The text to print on success (possibly empty, otherwise ending in a line
// feed), or the debug form of the failure, to follow "Error: ".
Result<std::string, std::string> dispatch(Modem& modem, const CliCommand& command);

// FromUtf8Error { bytes: [104, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }
std::string from_utf8_error_debug(const Bytes& bytes, const text::Utf8Error& error);

}  // namespace vantor

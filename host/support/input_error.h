// Input a person got wrong. The message is one line that names the input and what was expected;
// the command prints it and exits with a non-zero status, and the workbench answers it as 400.
#pragma once

#include <stdexcept>

namespace corvane {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvane

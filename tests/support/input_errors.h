// What a command unit refuses with: the message of the InputError an action throws.
#pragma once

#include <functional>
#include <string>

#include "support/input_error.h"

namespace corvane::testing {

// The message of the InputError `action` throws, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InputError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace corvane::testing

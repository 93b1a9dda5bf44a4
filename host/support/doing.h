// What the command is doing, so that running out of memory or threads gets one line that says
// when: "corvane: out of memory while rendering corvane.png (1024x1024)".
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace corvane {

// Names a step of the command for as long as it lives; steps nest. The innermost step that a
// failure left is kept for the message.
class Doing {
 public:
  explicit Doing(std::string what) {
    Failed().clear();
    Steps().push_back(std::move(what));
  }
  ~Doing() {
    if (std::uncaught_exceptions() > 0 && Failed().empty()) Failed() = Steps().back();
    Steps().pop_back();
  }
  Doing(const Doing&) = delete;
  Doing& operator=(const Doing&) = delete;

  // The step the last failure left, else the innermost step going on, else "starting".
  static std::string Step() {
    if (!Failed().empty()) return Failed();
    return Steps().empty() ? "starting" : Steps().back();
  }

 private:
  static std::vector<std::string>& Steps() {
    static std::vector<std::string> steps;
    return steps;
  }
  static std::string& Failed() {
    static std::string failed;
    return failed;
  }
};

}  // namespace corvane

// The controls of a describe view (the `describe --json` object), as the command, the session
// and the workbench give it.
#pragma once

#include <gtest/gtest.h>

namespace corvane::testing {

// The control with the parameter ID `id`; a view without it fails the test and gives null.
template <class Json>
const Json& Control(const Json& view, int id) {
  static const Json none;
  const auto controls = view.find("controls");
  if (controls == view.end()) {
    ADD_FAILURE() << "the view has no controls";
    return none;
  }
  for (const Json& control : *controls) {
    if (control["id"] == id) return control;
  }
  ADD_FAILURE() << "no control " << id;
  return none;
}

}  // namespace corvane::testing

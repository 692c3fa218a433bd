#pragma once

// Steps of a reservation typed at the real program in tmux, shared by the end-to-end tests.
// Each returns a failure naming the step that did not come, for ASSERT_TRUE.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.hpp"

namespace testing_support {

// From the menu: choice 2, the train number and the date choice, up to the name prompt.
inline ::testing::AssertionResult reserve_to_name(Tmux& term, const std::string& train,
                                                  const std::string& date) {
  term.type("2");
  if (!term.shows("Enter the train no.")) return ::testing::AssertionFailure() << "no train prompt";
  term.type(train);
  term.press("Enter");
  if (!term.shows("following the current date.")) {
    return ::testing::AssertionFailure() << "no date chooser";
  }
  term.type(date);
  term.press("Enter");
  if (!term.shows("Enter name of passenger :")) {
    return ::testing::AssertionFailure() << "no name prompt";
  }
  return ::testing::AssertionSuccess();
}

// From the route menu: the route, a key at the card's pause and Y at the save question, back to
// the menu. The card must show the passenger `name` before it is saved.
inline ::testing::AssertionResult route_to_saved(Tmux& term, const std::string& route,
                                                 const std::string& name) {
  if (!term.shows("ENTER YOUR CHOICE:")) return ::testing::AssertionFailure() << "no route menu";
  term.type(route);
  term.press("Enter");
  if (!eventually([&] { return term.rows()[4].find("****") != std::string::npos; })) {
    return ::testing::AssertionFailure() << "no card";
  }
  term.type(" ");
  if (!term.shows("Do you want to save ticket (y/n)")) {
    return ::testing::AssertionFailure() << "no save question";
  }
  if (term.screen().find("Passenger name : " + name) == std::string::npos) {
    return ::testing::AssertionFailure() << "the card names someone else:\n" << term.screen();
  }
  term.type("y");
  term.press("Enter");
  if (!term.shows("Enter your choice ::")) return ::testing::AssertionFailure() << "no menu";
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support

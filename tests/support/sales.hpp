#pragma once

// Sales under faults: counters side by side, one real process a sale, and what each sale's last
// screen says of it, held against what the store holds.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace testing_support {

// How a sale ended, as its last screen and its exit status tell.
enum class Verdict { Saved, NotSaved, Unconfirmed };

struct Sale {
  std::string name;
  Verdict verdict = Verdict::NotSaved;
  std::string why;
  std::chrono::steady_clock::time_point started, ended;
};

// A sale whose keys end at the save answer: back at the menu, with no key typed there, when it
// was saved; else at the message that says why not. A dialogue that ended before its save (a
// seat that could not be counted) leaves its last keys to the menu, which shows them.
Sale judged(const std::string& name, const Finished& ended);

// `workers` counters side by side on `conninfo`, each selling tickets one process a sale, spread
// over the trains and dates so that none is full, while `fault` runs, and at least `least` a
// worker.
std::vector<Sale> sell_under(const std::string& conninfo, const std::string& tag, int workers,
                             int least, const std::function<void()>& fault);

// Nothing sold twice, nothing lost, and every "saved" true: each sale said saved is stored once
// on the server of `conninfo`, each said not saved is not stored.
void expect_truthful(const std::string& conninfo, const std::vector<Sale>& sales,
                     const std::string& name);

}  // namespace testing_support

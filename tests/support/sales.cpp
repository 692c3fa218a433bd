/*
 * Sells tickets from several threads, one real process a sale, while a fault runs, then holds what
 * each last screen claimed against the rows in the database. sell_under feeds scripted keys to
 * each process and hands the result to judged, which turns exit status and screen text into a
 * verdict with a reason. expect_truthful takes the joined list and counts rows by passenger name,
 * so a name must stand for one sale in the store.
 */
#include "tests/support/sales.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "tests/support/scripted.hpp"
#include "tests/support/server.hpp"

namespace testing_support {

namespace {

// The text the menu's prompt shows after it on the last screen: nothing when the run ended at
// the menu with no key typed there.
std::string after_the_prompt(const std::string& out) {
  const std::string prompt = "Enter your choice ::";
  std::size_t at = out.find(prompt);
  // The text returned further down has every space erased, so this marker, which holds one, cannot
  // be mistaken for typed keys.
  if (at == std::string::npos) return "(no menu)";
  // With no line end after the prompt the count comes out huge, and substr cuts it to the end of
  // the text.
  std::string rest = out.substr(at + prompt.size(), out.find('\n', at) - at - prompt.size());
  for (const std::string frame : {"\xe2\x96\x80", "\xe2\x96\x84", " "}) {
    for (std::size_t f; (f = rest.find(frame)) != std::string::npos;) rest.erase(f, frame.size());
  }
  return rest;
}

}  // namespace

// The exit status is asked first, then the messages, and the empty prompt last, since it means
// saved only when no message spoke against it. The verdict starts as NotSaved, so a crash or an
// unknown screen keeps it and differs only in `why`.
Sale judged(const std::string& name, const Finished& ended) {
  Sale sale{name, Verdict::NotSaved, "", {}, {}};
  const std::string& out = ended.out;
  // A run ended by a signal has 128 plus its number as status, 137 for SIGKILL, and lands here.
  if (ended.timed_out || (ended.status != 0 && ended.status != 1)) {
    sale.why = "ended badly: " + std::to_string(ended.status) + " " + ended.err;
  } else if (ended.status == 1) {
    sale.why = ended.err;  // the start refused
  } else if (out.find("Ticket not confirmed: ") != std::string::npos) {
    sale.verdict = Verdict::Unconfirmed;
  } else if (out.find("Ticket not saved: ") != std::string::npos ||
             out.find("was sold meanwhile") != std::string::npos ||
             out.find("was given to another counter meanwhile") != std::string::npos) {
    sale.why = out;
  } else if (after_the_prompt(out).empty()) {
    sale.verdict = Verdict::Saved;
    sale.why = out;
  } else if (after_the_prompt(out) != "(no menu)") {
    sale.why = "the dialogue ended before its save question";
  } else {
    sale.why = "an unknown last screen:\n" + out;
  }
  return sale;
}

std::vector<Sale> sell_under(const std::string& conninfo, const std::string& tag, int workers,
                             int least, const std::function<void()>& fault) {
  // No train and date gets more than 50 of the sales of all workers.
  constexpr int kMost = 120;
  // Five trains by four dates make 20 pairs. Eight workers at 120 sales each give 960, or 48 a
  // pair; a ninth would make it 54, past the 50 that fit.
  const char* trains[] = {"2021", "2023", "2025", "2027", "2029"};
  // Sized before the threads start, and each worker appends to its own inner list, so no lock is
  // needed.
  std::vector<std::vector<Sale>> sold(static_cast<std::size_t>(workers));
  std::atomic<bool> over{false};
  std::thread faulty([&] {
    fault();
    over = true;
  });
  std::vector<std::thread> sellers;
  for (int w = 0; w < workers; ++w) {
    // Each worker's counters run in a folder of the worker's own.
    const std::string folder = "w" + std::to_string(w);
    std::filesystem::create_directory(folder);
    sellers.emplace_back([&, w, folder] {
      // `least` holds even when the fault is over at once, and kMost ends the loop even when the
      // fault goes on.
      for (int n = 0; n < kMost && (n < least || !over); ++n) {
        // Numbers the sales without overlap between workers: with 3 workers, w = 1 and n = 4 give
        // k = 13, so train 2027 and date 1 + 2 % 4 = 3.
        const int k = n * workers + w;
        const std::string name = "W" + std::to_string(w) + "N" + std::to_string(n);
        const auto started = std::chrono::steady_clock::now();
        // The folder is changed inside the shell because the threads share one working directory.
        // `tag` goes in unquoted and must be a plain word.
        Finished ended = run_shell("cd " + folder + " && RAILWAY_STORE=" + quoted(conninfo) +
                                       " RAILWAY_COUNTER=" + tag + " " + program_at(),
                                   reserve(trains[k % 5], 1 + (k / 5) % 4, name) + "ky\n", 60);
        Sale sale = judged(name, ended);
        sale.started = started;
        sale.ended = std::chrono::steady_clock::now();
        sold[static_cast<std::size_t>(w)].push_back(sale);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
      }
    });
  }
  for (std::thread& seller : sellers) seller.join();
  faulty.join();
  std::vector<Sale> all;
  // The list runs worker by worker, not in order of time; `started` and `ended` give the times.
  for (const auto& some : sold) all.insert(all.end(), some.begin(), some.end());
  return all;
}

void expect_truthful(const std::string& conninfo, const std::vector<Sale>& sales,
                     const std::string& name) {
  std::map<std::string, int> stored;
  for (const std::string& row : run_sql(
           conninfo, "SELECT encode(name, 'escape'), count(*) FROM railway_reserved GROUP BY 1")) {
    // A row reads like "W1N4|1", the name and its count.
    stored[row.substr(0, row.find('|'))] = std::stoi(row.substr(row.find('|') + 1));
  }
  int saved = 0, unsaid = 0;
  for (const Sale& sale : sales) {
    const int times = stored.count(sale.name) != 0 ? stored[sale.name] : 0;
    if (sale.verdict == Verdict::Saved) {
      ++saved;
      EXPECT_EQ(times, 1) << name << ": " << sale.name << " was said saved:\n" << sale.why;
    } else if (sale.verdict == Verdict::NotSaved) {
      ++unsaid;
      EXPECT_EQ(times, 0) << name << ": " << sale.name << " was said not saved: " << sale.why;
      // These two texts are written by judged and must stay in step with it: they keep a crash or
      // an unreadable screen from passing as an honest refusal.
      EXPECT_EQ(sale.why.find("ended badly"), std::string::npos) << name << ": " << sale.why;
      EXPECT_EQ(sale.why.find("unknown last screen"), std::string::npos)
          << name << ": " << sale.why;
    } else {
      // An unconfirmed sale may or may not have reached the store, but never twice.
      EXPECT_LE(times, 1) << name << ": " << sale.name;
    }
  }
  EXPECT_EQ(run_sql(conninfo,
                    "SELECT count(*) = count(DISTINCT (tr_no, yy, mm, dd, seat_no)) "
                    "FROM railway_reserved"),
            std::vector<std::string>{"t"})
      << name;
  // Without this, a run in which every sale was refused would pass.
  EXPECT_GT(saved, 0) << name << ": nothing was sold";
  std::cerr << name << ": " << saved << " saved, " << unsaid << " not, of " << sales.size() << "\n";
}

}  // namespace testing_support

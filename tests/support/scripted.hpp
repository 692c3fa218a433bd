#pragma once

// The keys the operator types for each dialogue, for scripted runs in process, through pipes and
// on pseudo-terminals. Every test writes its script from these, so that the keys of a dialogue
// stand in one place. Lines end in LF, which every reader takes for Enter; typed() makes them the
// CR a terminal's Enter key sends.

#include <cstddef>
#include <string>

namespace testing_support {

// The key that ends a pause ("Press any key to continue...", the card's pause): any key would;
// the scripts type this one.
inline const std::string kPauseKey = "k";

// An answer that neither the sex question nor a y/n question takes: the question is asked again.
inline const std::string kWrongAnswer = "x";

// Blanks typed at the menu, which draws itself again for each: a run of them between two
// dialogues shows that the first left nothing behind for the second to read.
inline std::string stray_blanks(std::size_t count) { return std::string(count, ' '); }

// The start of a reservation: choice 2, the train and the date choice.
inline std::string reserve_date(const std::string& train, int date) {
  return "2" + train + "\n" + std::to_string(date) + "\n";
}

// The passenger's answers: name, age and sex. With `sex` kWrongAnswer + "\nf" the sex question is
// answered twice.
inline std::string passenger(const std::string& name = "RAVI", const std::string& age = "30",
                             const std::string& sex = "m") {
  return name + "\n" + age + "\n" + sex + "\n";
}

// A reservation up to its card: the start, the passenger and the route.
inline std::string reserve(const std::string& train, int date, const std::string& name = "RAVI",
                           const std::string& age = "30", const std::string& sex = "m",
                           const std::string& route = "1") {
  return reserve_date(train, date) + passenger(name, age, sex) + route + "\n";
}

// The card's pause key and the answer to the save question.
inline std::string save(const std::string& answer) { return kPauseKey + answer + "\n"; }

// A reservation saved: the train and date of the seat, a passenger.
inline std::string saved(const std::string& train = "2021", int date = 1,
                         const std::string& name = "RAVI") {
  return reserve(train, date, name) + save("y");
}

// Fifty saved reservations of one train and date: the next is the 51st.
inline std::string fifty(const std::string& train = "2021", int date = 1) {
  std::string keys;
  for (int i = 0; i < 50; ++i) keys += saved(train, date);
  return keys;
}

// One passenger of the waiting-list registration, up to its save question: name, age, sex and
// route (after the "y" to "Do you still want to reserve").
inline std::string waiting(const std::string& name = "WAITER", const std::string& age = "40",
                           const std::string& sex = "F", const std::string& route = "2") {
  return passenger(name, age, sex) + route + "\n";
}

// A cancellation up to its first question: choice 3, the train, the date choice and the seat.
inline std::string cancel(const std::string& train, int date, const std::string& seat) {
  return "3" + train + "\n" + std::to_string(date) + "\n" + seat + "\n";
}

// A passenger lookup: choice 6, the train, the date choice and the seat.
inline std::string look_up(const std::string& train, int date, const std::string& seat) {
  return "6" + train + "\n" + std::to_string(date) + "\n" + seat + "\n";
}

// The keys as a terminal sends them: Enter as CR.
inline std::string typed(std::string keys) {
  for (char& c : keys) {
    if (c == '\n') c = '\r';
  }
  return keys;
}

}  // namespace testing_support

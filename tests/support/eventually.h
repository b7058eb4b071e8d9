#pragma once
// Polls a condition on real time, with a generous bound: tests never depend on
// a fast machine.

#include <chrono>
#include <thread>

namespace helper::testing {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace helper::testing

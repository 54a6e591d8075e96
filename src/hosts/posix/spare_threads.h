#pragma once

#include <functional>

namespace quorvel {

// Threads of a server that may take part in one long folder read while they have nothing
// else to do, so that a lone request is served at the speed of several cores and a busy
// server spends no core on handing work around.
class SpareThreads {
 public:
  virtual ~SpareThreads() = default;
  // Starts the job on as many idle threads as there are now, at most `most`; returns how
  // many. Each runs the job once; none waits for work already submitted.
  virtual int lend(int most, const std::function<void()>& job) = 0;
};

}  // namespace quorvel

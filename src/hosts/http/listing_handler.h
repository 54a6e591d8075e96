#pragma once

#include <memory>
#include <string>

#include "hosts/http/route.h"

namespace quorvel {

// The listing page, or its JSON form. A page the page cache holds goes out at once, from the
// loop: looking at its folders costs a few system calls each, less than the hand-over to a
// page thread. Any other is made on a page thread and handed back to the loop to be sent.
class ListingHandler final : public RouteHandler {
 public:
  ListingHandler(const ServeShared& shared, bool json) : shared_(shared), json_(json) {}
  void answer(h2o_req_t* req, RoutedRequest& request) override;

 private:
  // A listing made on a page thread, or none when the pages held already take the memory
  // they may.
  struct Made {
    ListingAnswer answer;
    bool overBudget = false;
    std::shared_ptr<void> hold;  // the page's share of the pages held, given back when dropped
  };

  Made make(const ListingCall& call) const noexcept;
  void deliver(h2o_req_t* req, Made& made, const std::string& line) const noexcept;
  void logFailed(const PageRun& run, const std::string& line) const noexcept;

  const ServeShared& shared_;
  const bool json_;
};

}  // namespace quorvel

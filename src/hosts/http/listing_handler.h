#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hosts/http/route.h"

namespace quorvel {

// The listing page, its details view (format=details), its JSON form, or a folder's WebDAV
// properties. A page the page cache
// holds goes out at once, from the loop: looking at its folders costs a few system calls each,
// less than the hand-over to a page thread. Any other is made on a page thread and handed back
// to the loop to be sent. A multistatus carries an ETag of its bytes; If-None-Match with it
// answers 412.
enum class ListingKind { page, json, dav };

class ListingHandler final : public RouteHandler {
 public:
  // archives: the details view offers the folder as one download.
  ListingHandler(const ServeShared& shared, ListingKind kind, bool archives = false)
      : shared_(shared), kind_(kind), archives_(archives) {}
  // The page or the JSON listing of the query's folder.
  void answer(h2o_req_t* req, RoutedRequest& request) override;
  // The listing that call asks for, in the handler's kind.
  void answerCall(h2o_req_t* req, ListingCall call);

 private:
  // A listing made on a page thread, or none when the pages held already take the memory
  // they may.
  struct Made {
    ListingAnswer answer;
    bool overBudget = false;
    std::shared_ptr<void> hold;  // the page's share of the pages held, given back when dropped
  };

  Made make(const ListingCall& call) const noexcept;
  void deliver(h2o_req_t* req, Made& made, const std::string& line,
               std::string_view type) const noexcept;
  void logFailed(const PageRun& run, const std::string& line) const noexcept;
  // Sends the answer in its coding with its validators, or 304 for the copy the client holds;
  // a multistatus is answered 412 when If-None-Match names its tag.
  void send(h2o_req_t* req, std::string_view type, ListingAnswer& answer,
            std::shared_ptr<void> hold) const;

  const ServeShared& shared_;
  const ListingKind kind_;
  const bool archives_;
};

}  // namespace quorvel

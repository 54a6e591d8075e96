#pragma once

#include <memory>
#include <utility>

#include "hosts/http/event_loop.h"
#include "hosts/http/h2o_api.h"
#include "hosts/http/page_pool.h"

namespace quorvel {

// Hands what a page thread made back to the loop of mailbox, where deliver takes it while
// alive says that what it answers is still there; else it takes nothing.
template <typename Made, typename Deliver>
void handBack(const Mailbox::Address& mailbox, std::weak_ptr<int> alive,
              std::shared_ptr<Made> made, Deliver deliver) noexcept {
  try {
    mailbox.post([alive = std::move(alive), made = std::move(made), deliver = std::move(deliver)] {
      if (!alive.expired()) deliver(*made);
    });
  } catch (...) {
    // Memory ran out: the connection is cut once it has waited its longest.
  }
}

// Runs work on one of the pool's threads (a PagePool, or a lane of a FairPool) and hands what
// it made back to the request's loop, where deliver takes it; the loop goes on with its other
// connections meanwhile, and a connection gone by then takes nothing. work must catch what it
// throws; deliver runs on the loop and must too. The connection's watch counts the wait as one
// for a page.
template <typename Pool, typename Work, typename Deliver>
void handOver(h2o_req_t* req, Pool&& pool, Work work, Deliver deliver) {
  Connection& connection = connectionOf(req);
  std::weak_ptr<int> alive = connection.alive;
  Mailbox::Address mailbox = connection.loop.mailbox();
  pool.submit([req, alive, mailbox, work = std::move(work), deliver = std::move(deliver)] {
    if (alive.expired()) return;
    handBack(mailbox, alive, std::make_shared<decltype(work())>(work()),
             [req, deliver](auto& made) {
               Connection& connection = connectionOf(req);
               connection.watch.awaitingPage(false, connection.loop.now());
               deliver(made);
             });
  });
  connection.watch.awaitingPage(true, connection.loop.now());
}

}  // namespace quorvel

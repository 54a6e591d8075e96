#pragma once

#include "hosts/http/listing_handler.h"
#include "hosts/http/mime_types.h"
#include "hosts/http/route.h"

namespace quorvel {

// Read-only WebDAV (class 1) at the listed tree's addresses: OPTIONS, and PROPFIND of depth 0
// or 1. A folder's properties are a listing of its own kind, found in the page cache or made
// on a page thread as a page is; a file's are those of the file that a GET would send.
class DavHandler final : public RouteHandler {
 public:
  DavHandler(const ServeShared& shared, const MimeTypes& types)
      : shared_(shared), types_(types), folders_(shared, ListingKind::dav) {}
  void answer(h2o_req_t* req, RoutedRequest& request) override;

 private:
  void options(h2o_req_t* req, const RoutedRequest& request) const;
  void propfind(h2o_req_t* req, const RoutedRequest& request);

  const ServeShared& shared_;
  const MimeTypes& types_;
  ListingHandler folders_;
};

}  // namespace quorvel

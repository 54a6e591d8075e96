#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/list.h"
#include "hosts/memory/memory_file_system.h"
#include "hosts/shared/basic_host.h"
#include "views/dav_listing.h"

namespace quorvel {

// A whole web host in memory, for tests: a request, a table of virtual folders in the
// backslash style, a memory disk, and the page that was written.
struct MemoryHostOptions {
  std::string scriptName = "/list.asp";
  std::vector<std::pair<std::string, std::string>> virtualFolders = {{"/", "C:\\site"}};
  std::string fixture;
  char decimalSeparator = '.';
};

class MemoryHost {
 public:
  explicit MemoryHost(MemoryHostOptions options = {});

  // Sets a query parameter; std::nullopt removes it, "" makes it present without a value.
  void setParam(const std::string& name, Value value);
  ObjectContext* context() { return &context_; }
  std::string page() const { return response_->text(); }
  bool buffered() const { return response_->buffer; }

  // Runs Initialize as a page script would; an error that leaves it becomes the host's
  // error report and the page keeps what was written before it.
  void run(List& list);
  // The same with the JSON listing.
  void runJson(List& list, const std::string& folderLinkEnd);
  // The same with the WebDAV multistatus, every file's type "text/plain".
  void runDav(List& list, const DavQuery& query);
  const std::string& errorReport() const { return errorReport_; }
  int status() const { return response_->status; }

 private:
  void reportingErrors(const std::function<void()>& call);

  std::shared_ptr<BasicRequest> request_;
  std::shared_ptr<BasicResponse> response_;
  std::shared_ptr<BasicServer> server_;
  BasicObjectContext context_;
  std::string errorReport_;
};

}  // namespace quorvel

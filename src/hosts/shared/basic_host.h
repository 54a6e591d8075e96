#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "hosts/shared/virtual_paths.h"
#include "port/web_host.h"

namespace quorvel {

// The host objects every adapter fills in: a request from decoded parameters and server
// variables, a response that collects the page, a server that maps through virtual
// directories. Adapters differ only in where these come from and where the page goes.
class BasicRequest final : public Request {
 public:
  std::map<std::string, Value, std::less<>> params;
  std::map<std::string, std::string, std::less<>> serverVariables;

  Value QueryString(std::string_view name) override;
  std::string ServerVariables(std::string_view name) override;
};

// A page that grew past the bound its host set: it is stopped, never sent in part.
struct PageTooLarge : Error {
  using Error::Error;
};

class BasicResponse final : public Response {
 public:
  // mostBytes bounds the page as written; a write past it throws PageTooLarge.
  explicit BasicResponse(std::size_t mostBytes = SIZE_MAX) : mostBytes_(mostBytes) {}

  bool buffer = false;
  int status = 200;

  void setBuffer(bool on) override { buffer = on; }
  void setStatus(int code) override { status = code; }
  void Write(std::string_view piece) override;
  // Writes the last piece whatever the bound: the notice that ends a failed page.
  void endWith(std::string_view piece);

  // The page as written is kept in pieces of about 64 KiB so that a large page is never
  // copied to grow; pieces end where writes end, so no character is split.
  std::string text() const;
  // The pieces, handed over: the response is empty after.
  std::vector<std::string> takeChunks() {
    written_ = 0;
    return std::exchange(chunks_, {});
  }

 private:
  void append(std::string_view piece);

  std::vector<std::string> chunks_;
  std::size_t written_ = 0;
  std::size_t mostBytes_;
};

// The length of pieces of text together, and the pieces joined.
std::size_t totalSize(const std::vector<std::string>& pieces);
std::string joined(const std::vector<std::string>& pieces);

class BasicServer final : public Server {
 public:
  using FileSystemFactory = std::function<std::unique_ptr<FileSystem>()>;

  // pageFolder is the virtual folder of the calling page, against which "." resolves.
  BasicServer(VirtualPathMapper mapper, std::string pageFolder, FileSystemFactory fileSystems,
              const PathStyle& style, char decimalSeparator = '.');

  std::string MapPath(std::string_view virtualPath) override;
  std::string URLEncode(std::string_view text) override;
  char decimalSeparator() const override { return decimalSeparator_; }
  const PathStyle& pathStyle() const override { return style_; }
  std::unique_ptr<FileSystem> createFileSystem() override { return fileSystems_(); }

 private:
  VirtualPathMapper mapper_;
  std::string pageFolder_;
  FileSystemFactory fileSystems_;
  const PathStyle& style_;
  char decimalSeparator_;
};

class BasicObjectContext final : public ObjectContext {
 public:
  BasicObjectContext(std::shared_ptr<BasicRequest> request,
                     std::shared_ptr<BasicResponse> response, std::shared_ptr<BasicServer> server);
  std::shared_ptr<HostObject> Item(std::string_view name) override;

 private:
  std::shared_ptr<BasicRequest> request_;
  std::shared_ptr<BasicResponse> response_;
  std::shared_ptr<BasicServer> server_;
};

}  // namespace quorvel

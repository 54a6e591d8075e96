#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/values.h"
#include "port/file_system.h"

namespace quorvel {

// A host operation failed (a path MapPath refuses, a missing object context).
struct HostError : Error {
  using Error::Error;
};

class HostObject {
 public:
  virtual ~HostObject() = default;
};

class Request : public HostObject {
 public:
  // The decoded value; nullopt when absent, "" when present without a value.
  virtual Value QueryString(std::string_view name) = 0;
  virtual std::string ServerVariables(std::string_view name) = 0;
};

class Response : public HostObject {
 public:
  virtual void setBuffer(bool buffer) = 0;
  // The HTTP status of the answer, 200 unless set.
  virtual void setStatus(int status) = 0;
  virtual void Write(std::string_view text) = 0;
};

class Server : public HostObject {
 public:
  // Physical path of a virtual path; throws HostError for a path it cannot map.
  virtual std::string MapPath(std::string_view virtualPath) = 0;
  // Encodes a query-string value so that QueryString decodes it back.
  virtual std::string URLEncode(std::string_view text) = 0;
  // The decimal separator of the server's regional number format.
  virtual char decimalSeparator() const = 0;
  // The style of the physical paths that MapPath returns and the file system reads.
  virtual const PathStyle& pathStyle() const = 0;
  // The file-system object a listing reads the disk through.
  virtual std::unique_ptr<FileSystem> createFileSystem() = 0;
};

class ObjectContext {
 public:
  virtual ~ObjectContext() = default;
  // "Response", "Request" or "Server"; nullptr for a name the host does not know.
  virtual std::shared_ptr<HostObject> Item(std::string_view name) = 0;
};

}  // namespace quorvel

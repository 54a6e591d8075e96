// A PROPFIND body as the server reads it, and the multistatus it answers for an entry of any
// name: the body gives a query or a refusal (400, 413), never anything else, and the answer
// for any query and any name is well-formed XML, as expat, which reads the bodies, reads it.
#include <expat.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "hosts/http/dav_body.h"
#include "views/dav_listing.h"

namespace quorvel::fuzz {
namespace {

bool wellFormed(const std::string& xml) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
  const bool parsed =
      XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return parsed;
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  FuzzedDataProvider input(data, size);
  const std::string name = input.ConsumeRandomLengthString(64);
  const bool folder = input.ConsumeBool();
  const std::string body = input.ConsumeRemainingBytesAsString();
  std::variant<DavQuery, int> parsed = parsePropfind(body);
  if (const int* status = std::get_if<int>(&parsed)) {
    if (*status != 400 && *status != 413) std::abort();
    return 0;
  }
  DavQuery& query = std::get<DavQuery>(parsed);
  if (query.named.size() > kMostDavProperties) std::abort();
  std::string out(kDavMultistatusBegin);
  appendDavResponse(out, query,
                    {.href = "/files/x", .name = name, .folder = folder, .modified = 0,
                     .created = 0, .size = folder ? std::nullopt : std::optional<std::uint64_t>(1),
                     .contentType = name});
  out += kDavMultistatusEnd;
  if (!quorvel::fuzz::wellFormed(out)) std::abort();
  return 0;
}

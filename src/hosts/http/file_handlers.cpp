#include "hosts/http/file_handlers.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "component/listing.h"
#include "core/escaping.h"
#include "core/text.h"
#include "hosts/http/file_conditions.h"
#include "hosts/http/file_request.h"
#include "hosts/http/file_sender.h"
#include "hosts/http/responses.h"
#include "hosts/posix/posix_path_style.h"

namespace quorvel {

std::optional<std::string> listedFolderOf(std::string_view startingDirectory,
                                          const std::vector<std::string>& names) {
  std::vector<std::string> start;
  for (const std::string& name : split(startingDirectory, '/')) {
    if (!name.empty() && name != ".") start.push_back(name);
  }
  if (names.size() < start.size() || !std::equal(start.begin(), start.end(), names.begin())) {
    return std::nullopt;
  }
  std::string folder;
  for (auto name = names.begin() + start.size(); name != names.end(); ++name) {
    folder += "/" + *name;
  }
  // A folder that the listing would refuse to open is no address of it.
  if (!folder.empty() &&
      folderParameterRefusal(folder, PosixPathStyle::instance()) != Refusal::none) {
    return std::nullopt;
  }
  return folder;
}

namespace {

// The frameset's address of the folder these names lead to, when it lies in the listed tree
// (a starting directory of "/files": /files/docs/2004 is /?f=/docs/2004, /files the root);
// nullopt outside it.
std::optional<std::string> framesetAddress(std::string_view startingDirectory,
                                           const std::vector<std::string>& names) {
  const std::optional<std::string> folder = listedFolderOf(startingDirectory, names);
  if (!folder) return std::nullopt;
  if (folder->empty()) return "/";
  return "/?f=" + encodeUrlPath(*folder);
}

}  // namespace

void FolderRedirect::answer(h2o_req_t* req, RoutedRequest& request) {
  const ListSettings& settings = shared_.site.settings.listing;
  const auto address = framesetAddress(settings.strStartDir, request.names);
  const ListingSite& listing = shared_.listing;
  if (!address) return sendStatus(req, 404);
  const auto folder =
      listing.rule.reachFolder(listing.mapper.map(shared_.site.address(request.path), "/"));
  const Hiding hiding{settings.bolHideHiddenSystemFiles, settings.bolHideHiddenFolders};
  if (!folder || hiding.hidesFolder(folderAttributes(*folder))) return sendStatus(req, 404);
  addHeader(req, "location", shared_.site.address(*address));
  sendStatus(req, 302);
}

void FileHandler::answer(h2o_req_t* req, RoutedRequest& request) {
  if (request.names.empty()) {
    request.names.push_back(shared_.site.settings.listing.strFramesetFilename);
    request.path = joinRequestPath(request.names);
  }
  const ListingSite& listing = shared_.listing;
  Result<ServableFile> file =
      listing.rule.servableFile(listing.mapper.map(shared_.site.address(request.path), "/"));
  if (!file) return folders_.answer(req, request);
  if (shared_.site.settings.sandboxFiles && shared_.tree.inMount(request.names)) {
    addConstantHeader(req, kSandboxedFile.name, kSandboxedFile.value);
  }
  send(req, *file);
}

// The preconditions and the range are decided here, as RFC 9110 orders them.
void FileHandler::send(h2o_req_t* req, ServableFile& file) {
  const RequestedConditions requested(req);
  const FileConditions conditions = requested.conditions();
  const FileVerdict verdict = fileVerdict(conditions, file.status);
  if (verdict == FileVerdict::notModified) return sendNotModified(req, entityTag(file.status));
  if (verdict == FileVerdict::preconditionFailed) return sendStatus(req, 412);
  const auto size = static_cast<std::uint64_t>(file.status.st_size);
  std::vector<ByteSpan> spans;
  if (verdict == FileVerdict::ranges) {
    spans = satisfiableRanges(*conditions.range, size);
    if (spans.empty()) {
      addHeader(req, "content-range", "bytes */" + std::to_string(size));
      return sendStatus(req, 416);
    }
  }
  addCommonHeaders(req);
  sendFile(req, std::move(file.descriptor), file.status, types_.typeOf(file.realPath), spans);
}

}  // namespace quorvel

#include "hosts/http/archive_handler.h"

#include <malloc.h>

#include "hosts/http/hand_over.h"
#include "hosts/http/responses.h"

namespace quorvel {

void ArchiveHandler::answer(h2o_req_t* req, RoutedRequest& request) {
  std::shared_ptr<BasicRequest> listing =
      makePageRequest(request.target.query, shared_.site.address(kPagePath));
  const auto formatValue = listing->QueryString("format");
  const std::optional<ArchiveFormat> format = archiveFormatNamed(formatValue.value_or(""));
  if (!format) return sendAnswer(req, kUnknownArchiveFormat);
  std::string top = archiveFolderName(listing->QueryString("f").value_or(""),
                                      shared_.site.settings.listing.strStartDir);
  if (shared_.held.downloadsFull()) return answerOverBudget(req, shared_.log);
  FolderArchive::Shape shape{*format, top, mostEntries_};
  ArchiveAnswer answer{shape, archiveFileName(top, *format),
                       shared_.held.holdForDownload(kDownloadBytes)};
  handOver(req, shared_.pages,
           [this, listing, shape = std::move(shape)] { return begin(listing, shape); },
           [this, req, answer = std::move(answer), line = requestLine(req)](Begun& begun) {
             deliver(req, begun, answer, line);
           });
}

ArchiveHandler::Begun ArchiveHandler::begin(const std::shared_ptr<BasicRequest>& request,
                                            const FolderArchive::Shape& shape) const noexcept {
  Begun begun;
  try {
    const ListingSite& site = shared_.listing;
    // The last of the loop and the page thread to let the archive go frees it: then a zip's
    // records and the chunks of many downloads at once leave free memory in malloc's arenas,
    // which it would keep.
    begun.archive = std::shared_ptr<FolderArchive>(
        new FolderArchive(request, listingServer(site),
                          [&site](List& list) { applySettings(*site.settings, list); },
                          site.rule, shape),
        [](FolderArchive* archive) {
          delete archive;
          malloc_trim(0);
        });
    begun.start = begun.archive->start();
  } catch (...) {
    begun.failure = std::current_exception();
  }
  return begun;
}

void ArchiveHandler::deliver(h2o_req_t* req, Begun& begun, const ArchiveAnswer& answer,
                             const std::string& line) const noexcept {
  if (begun.failure) return answerFailure(req, shared_.log, begun.failure, line);
  try {
    if (begun.start != TreeWalk::Start::walking) {
      const AnswerText refusal = archiveRefusal(begun.start);
      if (refusal.status == 500) shared_.log.error(line + ": " + std::string(refusal.body));
      return sendAnswer(req, refusal);
    }
    auto failed = [&log = shared_.log, line](const std::exception_ptr& error) {
      try {
        log.error(line + ": the archive broke off: " + failureText(error));
      } catch (...) {
        // The client sees the archive broken in any case.
      }
    };
    sendArchive(req, std::move(begun.archive), archiveContentType(answer.shape.format),
                answer.fileName, shared_.pages, failed, answer.hold);
  } catch (...) {
    answerFailure(req, shared_.log, std::current_exception(), line);
  }
}

}  // namespace quorvel

// The listed folder's summary: how many files, their total size, how many subfolders,
// counting only what the listing shows.
#include <cstdint>

#include "page/tree_page.h"

namespace quorvel {
namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
  if (count == 0) return "";
  return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

std::string TreePage::folderSummary(const ShownEntries& shown) const {
  std::uint64_t byteTotal = 0;
  for (const FileEntry* file : shown.files) byteTotal += file->size.value_or(0);
  const std::uint64_t fileCount = shown.files.size(), folderCount = shown.subfolders.size();
  std::string filePiece = counted(fileCount, " file", " files");
  std::string sizePiece = fileCount > 0 ? formatSize(byteTotal) : "";
  std::string folderPiece = counted(folderCount, " directory", " directories");
  if (!filePiece.empty()) filePiece += " totalling ";
  if (!sizePiece.empty()) sizePiece += folderPiece.empty() ? "." : ". ";
  if (!folderPiece.empty()) folderPiece += ".";
  if (filePiece.empty() && sizePiece.empty() && folderPiece.empty()) return "No files or directories.";
  return filePiece + sizePiece + folderPiece;
}

}  // namespace quorvel

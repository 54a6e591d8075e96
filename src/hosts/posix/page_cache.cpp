#include "hosts/posix/page_cache.h"

#include <utility>

namespace quorvel {

namespace {

// What the page holds, not only what it shows: a piece that grew while it was encoded may
// hold twice its length.
std::size_t bytesOf(const std::string& key, const KeptPage& page, const FolderReads& reads) {
  std::size_t bytes = sizeof(KeptPage) + key.capacity();
  for (const std::string& piece : page.pieces) bytes += sizeof piece + piece.capacity();
  for (const FolderRead& read : reads) bytes += sizeof read + read.path.capacity();
  return bytes;
}

// A page kept for long holds its bytes and no more, in one block: a hole that an evicted page
// leaves fits the next page of its size, where pieces of all sizes would leave the heap in
// shreds.
std::vector<std::string> fitted(const std::vector<std::string>& pieces) {
  std::vector<std::string> one;
  one.push_back(joined(pieces));
  return one;
}

// A page that another request may get as it is: the listing of a folder that was found and
// whose entries were read. Error pages ask for no folder, or for one not found, or stop
// before its entries.
bool isListing(const PageRun& run, const FolderReads& reads) {
  if (run.status != 200 || reads.empty()) return false;
  bool listed = false;
  for (const FolderRead& read : reads) {
    if (!read.found) return false;
    listed = listed || (read.path == reads.front().path && read.recordsRead);
  }
  return listed;
}

}  // namespace

KeptPagePtr PageCache::find(const std::string& key, const std::shared_ptr<const void>& settings,
                            const FoldersCheck& unchanged) {
  KeptPagePtr page;
  std::shared_ptr<const FolderReads> reads;
  {
    const std::lock_guard lock(mutex_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return nullptr;
    const auto entry = found->second;
    if (entry->settings.lock() != settings) {
      erase(entry);
      return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, entry);
    page = entry->page;
    reads = entry->reads;
  }
  if (unchanged(*reads)) return page;
  const std::lock_guard lock(mutex_);
  // Another request may have kept a newer page under the key meanwhile.
  const auto found = byKey_.find(key);
  if (found != byKey_.end() && found->second->page == page) erase(found->second);
  return nullptr;
}

void PageCache::keep(const std::string& key, const std::shared_ptr<const void>& settings,
                     KeptPagePtr page, FolderReads reads) {
  const std::size_t bytes = bytesOf(key, *page, reads);
  if (bytes > mostBytes_ / 4) return;
  auto shared = std::make_shared<const FolderReads>(std::move(reads));
  const std::lock_guard lock(mutex_);
  if (const auto found = byKey_.find(key); found != byKey_.end()) erase(found->second);
  while (bytes_ + bytes > mostBytes_) erase(std::prev(entries_.end()));
  entries_.push_front({key, settings, std::move(page), std::move(shared), bytes});
  byKey_.emplace(key, entries_.begin());
  bytes_ += bytes;
}

std::size_t PageCache::bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

void PageCache::erase(Entries::iterator entry) {
  bytes_ -= entry->bytes;
  byKey_.erase(entry->key);
  entries_.erase(entry);
}

MadePage makeKeptPage(PageCache* cache, const std::string& key,
                      const std::shared_ptr<const void>& settings, bool timeReport,
                      const std::function<PageRun(std::shared_ptr<FolderReads>)>& make,
                      const PageCache::FoldersCheck& unchanged) {
  if (!cache || timeReport) return {make(nullptr), nullptr};
  auto reads = std::make_shared<FolderReads>();
  MadePage made{make(reads), nullptr};
  // A change made while the page was being made leaves it out: what it showed may be gone.
  if (!isListing(made.run, *reads) || !unchanged(*reads)) return made;
  made.kept = std::make_shared<const KeptPage>(
      KeptPage{made.run.status, fitted(std::exchange(made.run.pieces, {}))});
  cache->keep(key, settings, made.kept, std::move(*reads));
  return made;
}

}  // namespace quorvel

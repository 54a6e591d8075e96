#include "hosts/cache/page_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "hosts/coding/entity_tags.h"
#include "hosts/shared/basic_host.h"

namespace quorvel {

namespace {

// What a page kept in count blocks takes: its whole blocks, and what notes it, its forms and
// its key.
std::size_t bytesOf(const std::string& key, std::size_t count, std::size_t blockBytes,
                    const FolderReads& reads, std::span<const KeptPage::Source> sources) {
  std::size_t bytes = sizeof(KeptPage) + key.capacity() +
                      count * (blockBytes + sizeof(char*) + sizeof(std::string_view));
  for (const KeptPage::Source& source : sources) bytes += source.entityTag.capacity();
  for (const FolderRead& read : reads) bytes += sizeof read + read.path.capacity();
  return bytes;
}

// A page that another request may get as it is: the listing of a folder that was found and
// whose entries were read. Error pages ask for no folder, or for one not found, or stop
// before its entries.
bool isListing(const PageRun& run, const FolderReads& reads) {
  // A listing answers 200; a folder's WebDAV properties, 207.
  if ((run.status != 200 && run.status != 207) || reads.empty()) return false;
  bool listed = false;
  for (const FolderRead& read : reads) {
    if (!read.found) return false;
    listed = listed || (read.path == reads.front().path && read.recordsRead);
  }
  return listed;
}

}  // namespace

KeptPage::KeptPage(int status, std::span<const Source> sources,
                   std::shared_ptr<BlockStore> store, std::vector<char*> blocks)
    : status_(status), store_(std::move(store)), blocks_(std::move(blocks)) {
  const std::size_t blockBytes = store_->blockBytes();
  std::size_t nextBlock = 0;
  for (const Source& source : sources) {
    KeptForm& form = forms_[static_cast<std::size_t>(source.coding)].emplace();
    form.entityTag = source.entityTag;
    char* block = nullptr;
    std::size_t filled = blockBytes;  // of block
    for (std::string_view rest : source.pieces) {
      form.size += rest.size();
      while (!rest.empty()) {
        if (filled == blockBytes) {
          block = blocks_.at(nextBlock++);
          filled = 0;
          form.pieces.emplace_back(block, 0);
        }
        const std::size_t length = std::min(rest.size(), blockBytes - filled);
        std::memcpy(block + filled, rest.data(), length);
        filled += length;
        form.pieces.back() = std::string_view(block, filled);
        rest.remove_prefix(length);
      }
    }
  }
}

const KeptForm* KeptPage::form(Coding coding) const {
  const auto& form = forms_[static_cast<std::size_t>(coding)];
  return form ? &*form : nullptr;
}

KeptPage::~KeptPage() { store_->give(blocks_); }

PageCache::PageCache(std::size_t mostBytes, std::size_t blockBytes,
                     std::span<const Coding> codings)
    : mostBytes_(mostBytes),
      codings_(codings.begin(), codings.end()),
      store_(std::make_shared<BlockStore>(mostBytes, blockBytes)) {}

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

KeptPagePtr PageCache::keep(const std::string& key, const std::shared_ptr<const void>& settings,
                            int status, const std::vector<std::string>& pieces,
                            FolderReads reads) {
  const std::vector<std::string_view> original(pieces.begin(), pieces.end());
  const std::string digest = contentDigest(original);
  std::vector<std::vector<std::string>> coded;
  coded.reserve(codings_.size());  // the sources' views stay where they point
  std::vector<KeptPage::Source> sources = {
      {Coding::identity, entityTag(digest, Coding::identity), original}};
  std::size_t count = store_->blocksFor(totalSize(pieces));
  // Compressed forms only take more: a page too large as it is is not compressed in vain.
  if (bytesOf(key, count, store_->blockBytes(), reads, sources) > mostBytes_ / 4) return nullptr;
  // Only a listing (200) goes out compressed; a folder's WebDAV properties are sent as they are.
  for (const Coding coding : codings_) {
    if (coding == Coding::identity || status != 200) continue;
    const std::vector<std::string>& bytes = coded.emplace_back(encoded(original, coding));
    sources.push_back({coding, entityTag(digest, coding), {bytes.begin(), bytes.end()}});
    count += store_->blocksFor(totalSize(bytes));
  }
  const std::size_t bytes = bytesOf(key, count, store_->blockBytes(), reads, sources);
  if (bytes > mostBytes_ / 4) return nullptr;
  std::vector<char*> blocks = takeBlocks(key, count);
  if (blocks.size() != count) return nullptr;
  // Copied outside the lock: other requests find and keep pages meanwhile.
  auto page = std::make_shared<const KeptPage>(status, sources, store_, std::move(blocks));
  auto shared = std::make_shared<const FolderReads>(std::move(reads));
  const std::lock_guard lock(mutex_);
  // Another request may have kept a page under the key meanwhile.
  if (const auto found = byKey_.find(key); found != byKey_.end()) erase(found->second);
  while (bytes_ + bytes > mostBytes_) erase(std::prev(entries_.end()));
  entries_.push_front({key, settings, page, std::move(shared), bytes});
  byKey_.emplace(key, entries_.begin());
  bytes_ += bytes;
  return page;
}

// The page that the new one replaces gives its blocks back first, then the least recently
// used pages until enough are free; a page still being sent keeps its own, so the cache may
// empty without freeing enough.
std::vector<char*> PageCache::takeBlocks(const std::string& key, std::size_t count) {
  const std::lock_guard lock(mutex_);
  if (const auto found = byKey_.find(key); found != byKey_.end()) erase(found->second);
  std::vector<char*> blocks = store_->take(count);
  while (blocks.size() != count && !entries_.empty()) {
    erase(std::prev(entries_.end()));
    blocks = store_->take(count);
  }
  return blocks;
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
  made.kept = cache->keep(key, settings, made.run.status, made.run.pieces, std::move(*reads));
  if (made.kept) made.run.pieces = {};
  return made;
}

}  // namespace quorvel

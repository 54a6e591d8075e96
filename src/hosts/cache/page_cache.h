#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hosts/cache/block_store.h"
#include "hosts/coding/content_coding.h"
#include "hosts/posix/posix_file_system.h"
#include "hosts/shared/page_run.h"

namespace quorvel {

// One content coding of a kept page: its bytes a block at a time, every block full but the
// last, and its entity tag.
struct KeptForm {
  std::string entityTag;
  std::vector<std::string_view> pieces;
  std::size_t size = 0;
};

// A finished page as the page cache keeps it: its status and its ISO-8859-1 bytes, with each of
// its compressed forms, copied into blocks of the cache's store. Shared: a page being sent
// stays whole after the cache has dropped it, and its blocks are free again once its last
// holder lets go.
class KeptPage {
 public:
  // A coding of the page as it is copied in.
  struct Source {
    Coding coding;
    std::string entityTag;
    std::vector<std::string_view> pieces;
  };

  // Each source's pieces copied, in order, into blocks taken from store for them, a source
  // starting on a block of its own.
  KeptPage(int status, std::span<const Source> sources, std::shared_ptr<BlockStore> store,
           std::vector<char*> blocks);
  ~KeptPage();
  KeptPage(const KeptPage&) = delete;
  KeptPage& operator=(const KeptPage&) = delete;

  int status() const { return status_; }
  // The page in a coding; null when it is not kept in that one. Always kept as it is.
  const KeptForm* form(Coding coding) const;
  // The page as it is.
  const std::vector<std::string_view>& pieces() const { return form(Coding::identity)->pieces; }
  std::size_t size() const { return form(Coding::identity)->size; }
  std::size_t blocks() const { return blocks_.size(); }

 private:
  const int status_;
  std::shared_ptr<BlockStore> store_;
  std::vector<char*> blocks_;
  std::array<std::optional<KeptForm>, std::size(kCodings)> forms_;
};
using KeptPagePtr = std::shared_ptr<const KeptPage>;

// How large the kept pages may be together unless the host is told otherwise.
inline constexpr std::size_t kDefaultPageCacheBytes = 64 << 20;

// The size of the blocks that kept pages are cut into.
inline constexpr std::size_t kPageBlockBytes = 32 << 10;

// Finished listing pages of a long-lived process, never stale: each is kept under everything
// of the request that the page reads, with what the page learnt of each folder it asked for,
// and is given again only while every one of those folders is still as it was (the folder
// cache's snapshot of it still the one the page was made from). The folders are looked at
// outside the lock, so requests for different pages, or for the same one, do not wait for
// each other's system calls; the lock only guards the tables. Pages are kept in blocks of a
// store of the bound's size, so the memory they take, holes included, never grows past the
// bound; a page is kept in each of the cache's codings, made once as it is kept, and the bound
// counts them all. Least recently used first out; a page larger than a quarter of the bound is not
// kept, nor one for which no blocks are free once the cache is empty (the pages still being
// sent hold them). Safe from any thread.
class PageCache {
 public:
  // mostBytes 0 keeps nothing. Pages are kept as they are and in the other codings given.
  explicit PageCache(std::size_t mostBytes = kDefaultPageCacheBytes,
                     std::size_t blockBytes = kPageBlockBytes,
                     std::span<const Coding> codings = kCodings);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // Tells whether a page made now would find the folders as they were read.
  using FoldersCheck = std::function<bool(const FolderReads&)>;

  // The page kept under key for these settings (an object that a change of settings
  // replaces; null for settings that never change), when unchanged holds for its folders;
  // else null, and a page that no longer holds is dropped.
  KeptPagePtr find(const std::string& key, const std::shared_ptr<const void>& settings,
                   const FoldersCheck& unchanged);

  // Keeps a copy of the page under key, in each coding, in place of any kept before, and
  // gives it; null when it is too large or no blocks are free for it.
  KeptPagePtr keep(const std::string& key, const std::shared_ptr<const void>& settings,
                   int status, const std::vector<std::string>& pieces, FolderReads reads);

  // The bytes the kept pages take: their whole blocks, with their keys and notes.
  std::size_t bytes() const;

  // The store of the pages' blocks.
  const BlockStore& store() const { return *store_; }

 private:
  struct Entry {
    std::string key;
    std::weak_ptr<const void> settings;
    KeptPagePtr page;
    std::shared_ptr<const FolderReads> reads;
    std::size_t bytes;
  };
  using Entries = std::list<Entry>;  // most recently used first

  void erase(Entries::iterator entry);
  std::vector<char*> takeBlocks(const std::string& key, std::size_t count);

  const std::size_t mostBytes_;
  const std::vector<Coding> codings_;
  const std::shared_ptr<BlockStore> store_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> byKey_;
  std::size_t bytes_ = 0;
};

// Makes the page with its folders noted and keeps it when a later request may be answered
// with it: a listing (a folder found and its entries read, no error page, no time report)
// whose folders were all still as read once it was done. make gets the notes to pass to the
// file systems of the page; unchanged looks at the folders as a page made now would.
struct MadePage {
  PageRun run;
  KeptPagePtr kept;  // the page as kept, its pieces moved out of run; null when not kept
};
MadePage makeKeptPage(PageCache* cache, const std::string& key,
                      const std::shared_ptr<const void>& settings, bool timeReport,
                      const std::function<PageRun(std::shared_ptr<FolderReads>)>& make,
                      const PageCache::FoldersCheck& unchanged);

}  // namespace quorvel

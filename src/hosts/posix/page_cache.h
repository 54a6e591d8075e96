#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "hosts/posix/posix_file_system.h"
#include "hosts/shared/page_run.h"

namespace quorvel {

// A finished page as it is sent: its status and its ISO-8859-1 bytes in the pieces it was
// made in. Shared: a page being sent stays whole after the cache has dropped it.
struct KeptPage {
  int status = 200;
  std::vector<std::string> pieces;
};
using KeptPagePtr = std::shared_ptr<const KeptPage>;

// How large the kept pages may be together unless the host is told otherwise.
inline constexpr std::size_t kDefaultPageCacheBytes = 64 << 20;

// Finished listing pages of a long-lived process, never stale: each is kept under everything
// of the request that the page reads, with what the page learnt of each folder it asked for,
// and is given again only while every one of those folders is still as it was (the folder
// cache's snapshot of it still the one the page was made from). The folders are looked at
// outside the lock, so requests for different pages, or for the same one, do not wait for
// each other's system calls; the lock only guards the tables. Least recently used first out;
// a page larger than a quarter of the bound is not kept. Safe from any thread.
class PageCache {
 public:
  // mostBytes 0 keeps nothing.
  explicit PageCache(std::size_t mostBytes = kDefaultPageCacheBytes) : mostBytes_(mostBytes) {}
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // Tells whether a page made now would find the folders as they were read.
  using FoldersCheck = std::function<bool(const FolderReads&)>;

  // The page kept under key for these settings (an object that a change of settings
  // replaces; null for settings that never change), when unchanged holds for its folders;
  // else null, and a page that no longer holds is dropped.
  KeptPagePtr find(const std::string& key, const std::shared_ptr<const void>& settings,
                   const FoldersCheck& unchanged);

  // Keeps the page under key, in place of any kept before, unless it is too large.
  void keep(const std::string& key, const std::shared_ptr<const void>& settings,
            KeptPagePtr page, FolderReads reads);

  // The bytes the kept pages take, with their keys and notes.
  std::size_t bytes() const;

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

  const std::size_t mostBytes_;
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

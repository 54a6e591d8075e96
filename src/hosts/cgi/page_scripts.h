#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/errors.h"
#include "hosts/script/page_script.h"

namespace quorvel {

// No page script at the path a request names.
struct MissingPageScript : Error {
  using Error::Error;
};

// The page scripts of a long-lived process, each read once and read again when its file
// changes (another file, size, modification or change time), so that an edit takes effect with
// the next request and no restart. File times tick in steps of a few milliseconds, so two
// writes of the same size can leave the same times: a script changed shortly before it was
// read is read again until it is older than that. Safe from any thread.
class PageScripts {
 public:
  // Throws MissingPageScript when nothing is at the path, PageScriptError when the file is
  // not a usable page script (not kept: the next request reads it again).
  std::shared_ptr<const PageScript> get(const std::filesystem::path& file);

 private:
  struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    bool operator==(const Stamp& other) const;
  };
  struct Kept {
    Stamp stamp;
    timespec readAt;  // the clock when the read began
    std::shared_ptr<const PageScript> script;
    bool stillCurrent(const Stamp& now) const;
  };

  static Stamp stampOf(const std::filesystem::path& file);

  std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
};

}  // namespace quorvel

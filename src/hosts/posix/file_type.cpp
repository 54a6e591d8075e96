#include "hosts/posix/file_type.h"

#include <dlfcn.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>

#include "hosts/posix/saved_type_texts.h"

namespace quorvel {

namespace {

// GIO's type functions, loaded at the first guess that needs them rather than linked: a CGI
// run whose type texts were all saved then loads neither GIO nor the nine libraries it needs,
// which cost every run about 1.5 ms of a few. Looked up in the global scope, so that a library
// preloaded in front of GIO (the tests' fault shim) still comes first.
struct Gio {
  char* (*guess)(const char* name, const unsigned char* data, std::size_t size, int* uncertain);
  int (*isUnknown)(const char* type);
  char* (*describe)(const char* type);
  void (*free)(void* text);
};

template <typename Function>
Function lookUp(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, name));
}

// Null when GIO cannot be loaded: every name then gets its fallback text.
const Gio* gio() {
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    if (!::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_GLOBAL)) return std::nullopt;
    Gio functions{lookUp<decltype(Gio::guess)>("g_content_type_guess"),
                  lookUp<decltype(Gio::isUnknown)>("g_content_type_is_unknown"),
                  lookUp<decltype(Gio::describe)>("g_content_type_get_description"),
                  lookUp<decltype(Gio::free)>("g_free")};
    if (!functions.guess || !functions.isUnknown || !functions.describe || !functions.free) {
      return std::nullopt;
    }
    return functions;
  }();
  return loaded ? &*loaded : nullptr;
}

using GText = std::unique_ptr<char, void (*)(void*)>;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text after the last ".", when there is one and the name does not begin with it.
std::string_view extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool isShortWord(std::string_view text) {
  if (text.empty() || text.size() > 4) return false;
  for (const char c : text) {
    if (!isAsciiLetter(c)) return false;
  }
  return true;
}

// The name the guess is made on. Names are matched against globs of three kinds: "*.png"
// (some case-sensitive, "*.C" is not "*.c"), compound ones like "*.tar.gz", and whole names
// ("Makefile"). A stand-in "x.<ext>", or "x.<word>.<ext>" when a short word precedes the
// extension, keeps the first two kinds; a name without an extension is used whole. The
// answer then depends on this text alone, so it is also the cache key.
std::string guessName(std::string_view name) {
  const auto extension = extensionOf(name);
  if (extension.empty()) return std::string(name);
  const auto inner = extensionOf(name.substr(0, name.size() - extension.size() - 1));
  if (isShortWord(inner)) return "x." + std::string(inner) + "." + std::string(extension);
  return "x." + std::string(extension);
}

std::string fallbackText(std::string_view guess) {
  const auto extension = extensionOf(guess);
  if (extension.empty()) return "File";
  std::string upper(extension);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper + " File";
}

std::optional<std::string> certainDescription(const std::string& guess) {
  const Gio* functions = gio();
  if (!functions) return std::nullopt;
  int uncertain = 0;
  const GText type(functions->guess(guess.c_str(), nullptr, 0, &uncertain), functions->free);
  if (uncertain || functions->isUnknown(type.get())) return std::nullopt;
  const GText description(functions->describe(type.get()), functions->free);
  return std::string(description.get());
}

// Answers by guess name. Distinct keys can be as many as the files ("log.1", "log.2" ...),
// so the cache starts over when it reaches its bound.
class TypeCache {
 public:
  const std::string* find(const std::string& key) const {
    const auto found = texts_.find(key);
    return found == texts_.end() ? nullptr : &found->second;
  }

  void store(const std::string& key, const std::string& text) {
    if (texts_.size() >= kBound) texts_.clear();
    texts_.emplace(key, text);
  }

 private:
  static constexpr std::size_t kBound = 4096;
  std::unordered_map<std::string, std::string> texts_;
};

SavedTypeTexts* savedTexts = nullptr;

}  // namespace

void keepTypeTextsIn(SavedTypeTexts* saved) { savedTexts = saved; }

std::string describeFileType(std::string_view name) {
  // One cache a thread: threads that read large folders at once waited on a shared one's lock.
  thread_local TypeCache cache;
  const auto guess = guessName(name);
  if (const std::string* cached = cache.find(guess)) return *cached;
  if (const std::string* saved = savedTexts ? savedTexts->find(guess) : nullptr) {
    cache.store(guess, *saved);
    return *saved;
  }
  const auto text = certainDescription(guess).value_or(fallbackText(guess));
  cache.store(guess, text);
  if (savedTexts) savedTexts->add(guess, text);
  return text;
}

}  // namespace quorvel

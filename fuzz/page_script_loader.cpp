// The page-script loader: whatever TOML text it is given, settings that the listing takes or
// one clear line of error, never a crash, a hang or a stack run out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hosts/script/page_script.h"
#include "markup_check.h"
#include "page_fuzzing.h"

namespace quorvel::fuzz {
namespace {

const std::filesystem::path kScript = "/srv/www/app/list.cgi";

bool isOneLine(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

void checkError(const PageScriptError& error, std::string_view text) {
  const std::string_view message = error.what();
  if (!isOneLine(message)) fail("the error is not one line", message);
  if (!message.starts_with(kScript.string() + ":"))
    fail("the error does not name the file", message);
  if (!error.shown().starts_with("list.cgi:"))
    fail("the shown error names more than the file", text);
}

void checkScript(const PageScript& script) {
  for (const auto& [folder, physical] : script.virtualDirectories) {
    if (!folder.starts_with('/') || !physical.is_absolute()) {
      fail("a virtual directory that the loader should refuse", folder);
    }
  }
  const std::size_t bound = script.settings.maxPageBytes;
  if (bound < kLeastMaxPageBytes || bound > kMostMaxPageBytes) {
    fail("a page bound out of range", std::to_string(bound));
  }
  // The listing takes every setting it kept.
  MemoryHost host(siteOptions(""));
  List list(host.context());
  applySettings(script.settings, list);
}

}  // namespace
}  // namespace quorvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    checkScript(quorvel::parsePageScript(text, kScript));
  } catch (const quorvel::PageScriptError& error) {
    checkError(error, text);
  }
  return 0;
}

#include "hosts/readme/readme_fragment.h"

#include <cmark.h>

#include <cstdlib>
#include <memory>

#include "core/escaping.h"
#include "core/text.h"
#include "hosts/posix/small_file.h"

namespace quorvel {
namespace {

// A URL that names its own place: a scheme, an absolute path, a query or a fragment.
bool placed(std::string_view url) {
  if (url.empty() || url[0] == '/' || url[0] == '#' || url[0] == '?') return true;
  for (const char c : url) {
    if (c == ':') return true;
    const bool schemeCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!schemeCharacter) return false;
  }
  return false;
}

void placeRelativeLinks(cmark_node* document, std::string_view folderAddress) {
  const std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> walk(cmark_iter_new(document),
                                                                     &cmark_iter_free);
  for (cmark_event_type event; (event = cmark_iter_next(walk.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(walk.get());
    const cmark_node_type type = cmark_node_get_type(node);
    if (event != CMARK_EVENT_ENTER || (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE)) {
      continue;
    }
    const char* url = cmark_node_get_url(node);
    if (!url || placed(url)) continue;
    cmark_node_set_url(node, (std::string(folderAddress) + url).c_str());
  }
}

bool isMarkdown(std::string_view name) { return lowerAscii(name).ends_with(".md"); }

}  // namespace

std::string markdownFragment(std::string_view markdown, std::string_view folderAddress) {
  const std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_SAFE), &cmark_node_free);
  if (!document) throw std::bad_alloc();
  placeRelativeLinks(document.get(), folderAddress);
  const std::unique_ptr<char, decltype(&std::free)> html(
      cmark_render_html(document.get(), CMARK_OPT_SAFE), &std::free);
  if (!html) throw std::bad_alloc();
  return html.get();
}

std::optional<std::string> ReadmeFiles::fragment(const FileEntry& file,
                                                 std::string_view folderAddress) const {
  const Result<ServableFile> servable = rule_.servableFile(file.path);
  if (!servable) return std::nullopt;
  std::string text;
  try {
    text = readSmallFile(servable->openPath(), kMostReadmeBytes);
  } catch (const SmallFileError&) {
    return std::nullopt;
  }
  if (isMarkdown(file.name)) return markdownFragment(text, folderAddress);
  return "<pre>" + escapeMarkup(withValidUtf8(text)) + "</pre>\r\n";
}

}  // namespace quorvel

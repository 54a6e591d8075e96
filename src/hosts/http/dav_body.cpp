#include "hosts/http/dav_body.h"

#include <expat.h>

#include <memory>
#include <optional>
#include <string>

namespace quorvel {

namespace {

// Expat gives expanded names as "namespace name" ("DAV: prop"); a name of no namespace alone.
constexpr char kSeparator = ' ';

DavProperty propertyOf(std::string_view expanded) {
  const std::size_t cut = expanded.rfind(kSeparator);
  if (cut == std::string_view::npos) return {"", std::string(expanded)};
  return {std::string(expanded.substr(0, cut)), std::string(expanded.substr(cut + 1))};
}

// Where the parse stands: the elements open, and what the body asked for so far.
struct Parse {
  XML_Parser parser;
  int depth = 0;
  bool refused = false;  // the body broke one of its bounds, or declared a document type
  bool propfind = false;
  bool insideProp = false;
  std::size_t namedBytes = 0;  // of the names in <prop> and their namespaces
  std::optional<DavQuery::Ask> ask{};
  DavQuery query{};

  void refuse() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }

  void start(std::string_view element) {
    if (++depth > kMostDavDepth) return refuse();
    const DavProperty name = propertyOf(element);
    const bool dav = name.space == "DAV:";
    if (depth == 1) {
      if (!dav || name.name != "propfind") return refuse();
      propfind = true;
    } else if (depth == 2 && dav && !ask) {
      // An <include> beside <allprop> adds nothing: every live property is given.
      if (name.name == "allprop") ask = DavQuery::Ask::allprop;
      if (name.name == "propname") ask = DavQuery::Ask::propname;
      if (name.name == "prop") ask = DavQuery::Ask::named, insideProp = true;
    } else if (depth == 3 && insideProp) {
      namedBytes += name.space.size() + name.name.size();
      if (query.named.size() == kMostDavProperties || namedBytes > kMostDavNamedBytes) {
        return refuse();
      }
      query.named.push_back(name);
    }
  }

  void end() {
    if (depth-- == 2) insideProp = false;
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<Parse*>(data)->start(name);
}

void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<Parse*>(data)->end(); }

// A PROPFIND needs no document type; one would bring entities, and their expansion.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<Parse*>(data)->refuse();
}

struct FreeParser {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::variant<DavQuery, int> parsePropfind(std::string_view body) {
  if (body.size() > kMostDavBodyBytes) return 413;
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return DavQuery{};
  const std::unique_ptr<XML_ParserStruct, FreeParser> parser(
      XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) throw std::bad_alloc();
  Parse parse{parser.get()};
  XML_SetUserData(parser.get(), &parse);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status =
      XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  if (status != XML_STATUS_OK || parse.refused || !parse.propfind || !parse.ask) return 400;
  parse.query.ask = *parse.ask;
  return std::move(parse.query);
}

}  // namespace quorvel

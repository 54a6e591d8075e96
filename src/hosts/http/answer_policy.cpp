#include "hosts/http/answer_policy.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr AnswerText kStatusTexts[] = {
    {200, "OK", ""},
    {206, "Partial Content", ""},
    {207, "Multi-Status", ""},
    {302, "Found", "302 Found\n"},
    {304, "Not Modified", ""},
    {308, "Permanent Redirect", "308 Permanent Redirect\n"},
    {400, "Bad Request", "400 Bad Request\n"},
    {401, "Unauthorized", "401 Unauthorized\n"},
    {403, "Forbidden", "403 Forbidden\n"},
    {404, "Not Found", "404 Not Found\n"},
    {405, "Method Not Allowed", "405 Method Not Allowed\n"},
    {412, "Precondition Failed", "412 Precondition Failed\n"},
    {413, "Content Too Large", "413 Content Too Large\n"},
    {414, "URI Too Long", "414 URI Too Long\n"},
    {416, "Range Not Satisfiable", "416 Range Not Satisfiable\n"},
    {429, "Too Many Requests", "429 Too Many Requests\n"},
    {431, "Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
    {500, "Internal Server Error", "500 Internal Server Error\n"},
    {503, "Service Unavailable", "503 Service Unavailable\n"},
};

std::string line(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::string(value) + "\r\n";
}

}  // namespace

AnswerText statusText(int status) {
  const auto* found = std::ranges::find(kStatusTexts, status, &AnswerText::status);
  return found == std::end(kStatusTexts) ? AnswerText{status, "Unknown", ""} : *found;
}

// h2o writes the date, how the connection ends and the length first, then the answer's own
// headers in the order they were added.
RawAnswer rawAnswer(const AnswerText& text) {
  RawAnswer raw;
  raw.beforeDate = "HTTP/1.1 " + std::to_string(text.status) + " " + text.reason + "\r\nDate: ";
  raw.afterDate = "\r\n" + line("Connection", "close") +
                  line("Content-Length", std::to_string(text.body.size())) +
                  line("content-type", kPlainText);
  for (const HeaderField& field : kCommonHeaders) raw.afterDate += line(field.name, field.value);
  raw.afterDate += "\r\n";
  raw.afterDate += text.body;
  return raw;
}

}  // namespace quorvel

// The details view as both hosts make it, through the listing service over a small tree on
// disk: whole pages, each column sorted both ways in both address forms, the filter, the
// README rendered safely, and the refusals with their statuses.
#include <fcntl.h>
#include <sys/stat.h>

#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/text.h"
#include "hosts/posix/posix_path_style.h"
#include "hosts/readme/readme_fragment.h"
#include "hosts/shared/listing_service.h"
#include "answer_text.h"
#include "temp_tree.h"
#include "views/details_assets.h"

namespace quorvel::test {
namespace {

std::string lines(std::initializer_list<std::string> items) {
  std::string out;
  for (const std::string& item : items) out += item + "\r\n";
  return out;
}

// A whole page of the view: its head with the title, the body's lines, its script.
std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n<title>" +
         title + "</title>\r\n<style>\r\n" + std::string(kDetailsStyle) +
         "</style>\r\n</head>\r\n<body>\r\n" + body + "<script>\r\n" +
         std::string(kDetailsScript) + "</script>\r\n</body>\r\n</html>\r\n";
}

// The lines of the page between two lines, both left out.
std::vector<std::string> linesBetween(const std::string& text, const std::string& first,
                                      const std::string& last) {
  std::vector<std::string> found;
  bool inside = false;
  for (const std::string& line : split(text, '\n')) {
    if (line == last + "\r") break;
    if (inside) found.push_back(line.substr(0, line.size() - 1));
    if (line == first + "\r") inside = true;
  }
  return found;
}

constexpr std::int64_t kDay = 86400;

// The tree listed as `quorvel serve` lists its folder, with times a day apart.
class DetailsViewTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    makeFolder("docs");
    makeFolder("docs/b-folder");
    makeFolder("docs/A folder");
    makeFolder("docs/.hidden");
    makeFile("docs/a.txt", "abc");
    makeFile("docs/B.png", std::string(2000, 'x'));
    makeFile("docs/c.tar.gz", "z");
    makeFile("docs/z.md", "zz");
    makeFile("docs/.secret.txt", "s");
    touch("docs/b-folder", 3);
    touch("docs/A folder", 2);
    touch("docs/a.txt", 5);
    touch("docs/B.png", 4);
    touch("docs/c.tar.gz", 6);
    touch("docs/z.md", 7);
    touch("docs", 1);
  }

  void touch(const std::string& name, std::int64_t days) const {
    const struct timespec times[2] = {{days * kDay, 0}, {days * kDay, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, 0), 0);
  }

  ListingSite site() const {
    const MountTable mounts = {{"/", root_}, {"/files", root_}};
    return {.settings = &settings_,
            .identity = nullptr,
            .rule = rule({.hideHiddenFiles = true, .hideHiddenFolders = true}),
            .mapper = VirtualPathMapper(PosixPathStyle::instance(), mounts),
            .pageFolder = "/"};
  }

  ListingCall call(const std::string& query) const {
    return service_.call(makePageRequest(query, "/list.cgi"),
                         {.json = false, .folderLinkEnd = "", .details = true,
                          .archivePath = "/archive"});
  }

  ListingAnswer answer(const std::string& query) const { return service_.answer(site(), call(query)); }

  std::string text(const std::string& query) const { return textOf(answer(query)); }

  Settings settings_ = serveDefaults();
  ListingService service_{std::make_shared<FolderCache>(), std::make_shared<PageCache>()};
};

// Each row as the page writes it, by name.
const std::map<std::string, std::string> kRows = {
    {"A folder",
     "<tr class=\"d\"><td><a href=\"list.cgi?f=%2Fdocs%2fA+folder&amp;format=details\">A folder</a><td><td><time datetime=\"1970-01-03T00:00:00Z\">1970-01-03 00:00 UTC</time><td>Folder</tr>"},
    {"b-folder",
     "<tr class=\"d\"><td><a href=\"list.cgi?f=%2Fdocs%2fb%2Dfolder&amp;format=details\">b-folder</a><td><td><time datetime=\"1970-01-04T00:00:00Z\">1970-01-04 00:00 UTC</time><td>Folder</tr>"},
    {"a.txt",
     "<tr class=\"t\"><td><a href=\"/files/docs/a.txt\" target=\"_blank\">a.txt</a><td title=\"3 bytes\">3 bytes<td><time datetime=\"1970-01-06T00:00:00Z\">1970-01-06 00:00 UTC</time><td>plain text document</tr>"},
    {"B.png",
     "<tr class=\"i\"><td><a href=\"/files/docs/B.png\" target=\"_blank\">B.png</a><td title=\"2000 bytes\">1.95 KB<td><time datetime=\"1970-01-05T00:00:00Z\">1970-01-05 00:00 UTC</time><td>PNG image</tr>"},
    {"c.tar.gz",
     "<tr class=\"z\"><td><a href=\"/files/docs/c.tar.gz\" target=\"_blank\">c.tar.gz</a><td title=\"1 bytes\">1 bytes<td><time datetime=\"1970-01-07T00:00:00Z\">1970-01-07 00:00 UTC</time><td>Tar archive (gzip-compressed)</tr>"},
    {"z.md",
     "<tr class=\"t\"><td><a href=\"/files/docs/z.md\" target=\"_blank\">z.md</a><td title=\"2 bytes\">2 bytes<td><time datetime=\"1970-01-08T00:00:00Z\">1970-01-08 00:00 UTC</time><td>Markdown document</tr>"},
};

std::vector<std::string> rowsOf(std::initializer_list<std::string> names) {
  std::vector<std::string> rows;
  for (const std::string& name : names) rows.push_back(kRows.at(name));
  return rows;
}

std::string heading(const std::string& query, const std::string& sorted, bool descending) {
  std::string html = "<thead><tr>";
  for (const auto& [key, className, label] :
       {std::tuple{"name", "n", "Name"}, std::tuple{"size", "s", "Size"},
        std::tuple{"time", "m", "Modified"}, std::tuple{"type", "t", "Type"}}) {
    const bool current = sorted == key;
    html += std::string("<th scope=\"col\" class=\"") + className + "\"" +
            (current ? (descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"") : "") +
            "><a href=\"list.cgi?f=%2Fdocs&amp;format=details&amp;sort=" + key + "&amp;order=" +
            (current && !descending ? "desc" : "asc") + query + "\">" + label + "</a></th>";
  }
  return html + "</tr></thead>";
}

const std::string kTools =
    "<div class=\"tools\"><a id=\"up\" rel=\"up\" href=\"list.cgi?f=&amp;format=details\">Parent folder</a><a class=\"download\" href=\"/archive?f=%2Fdocs&amp;format=zip\" download>Download folder</a><form role=\"search\" method=\"get\" action=\"list.cgi\"><input type=\"hidden\" name=\"f\" value=\"/docs\"><input type=\"hidden\" name=\"format\" value=\"details\">";
const std::string kFilter =
    "<label for=\"filter\">Filter</label><input id=\"filter\" type=\"search\" name=\"q\" value=\"";
const std::string kFilterEnd =
    "\" autocomplete=\"off\" aria-keyshortcuts=\"/\"><button type=\"submit\">Filter</button></form></div>";

// A folder with no README: breadcrumbs, the link up, the download, the filter, the table of
// what the listing shows (no dotfile, no dot-folder), the counts.
TEST_F(DetailsViewTest, APageOfAFolder) {
  const ListingAnswer shown = answer("f=/docs&format=details");
  EXPECT_EQ(shown.status, 200);
  std::string body = lines(
      {"<nav class=\"crumbs\" aria-label=\"Folders above\"><ol><li><a href=\"list.cgi?f=&amp;format=details\">Quorvel</a></li><li aria-current=\"page\">docs</li></ol></nav>",
       "<h1>docs</h1>", kTools + kFilter + kFilterEnd, "<table id=\"entries\">",
       heading("", "name", false), "<tbody>"});
  for (const std::string& row : rowsOf({"A folder", "b-folder", "a.txt", "B.png", "c.tar.gz", "z.md"})) {
    body += row + "\r\n";
  }
  body += lines({"</tbody>", "</table>",
                 "<p class=\"summary\">2 folders, 4 files, 1.96 KB in files</p>"});
  EXPECT_EQ(textOf(shown), page("docs \u2014 Quorvel", body));
}

// Each column both ways, in both address forms, folders always first; the column on view
// links to its other order, the rest to their first, and the folders' links keep the order.
TEST_F(DetailsViewTest, SortsByEachColumnBothWaysInBothForms) {
  struct Case {
    std::string first, second;  // sort/order, and C/O
    std::string sorted;
    bool descending;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"sort=name&order=asc", "C=N;O=A", "name", false,
       rowsOf({"A folder", "b-folder", "a.txt", "B.png", "c.tar.gz", "z.md"})},
      {"sort=name&order=desc", "C=N;O=D", "name", true,
       rowsOf({"b-folder", "A folder", "z.md", "c.tar.gz", "B.png", "a.txt"})},
      {"sort=size&order=asc", "C=S&O=A", "size", false,
       rowsOf({"A folder", "b-folder", "c.tar.gz", "z.md", "a.txt", "B.png"})},
      {"sort=size&order=desc", "C=S;O=D", "size", true,
       rowsOf({"b-folder", "A folder", "B.png", "a.txt", "z.md", "c.tar.gz"})},
      {"sort=time&order=asc", "C=M;O=A", "time", false,
       rowsOf({"A folder", "b-folder", "B.png", "a.txt", "c.tar.gz", "z.md"})},
      {"sort=time&order=desc", "C=M&O=D", "time", true,
       rowsOf({"b-folder", "A folder", "z.md", "c.tar.gz", "a.txt", "B.png"})},
      {"sort=type&order=asc", "C=D;O=A", "type", false,
       rowsOf({"A folder", "b-folder", "z.md", "a.txt", "B.png", "c.tar.gz"})},
      {"sort=type&order=desc", "C=D;O=D", "type", true,
       rowsOf({"b-folder", "A folder", "c.tar.gz", "B.png", "a.txt", "z.md"})},
  };
  for (const Case& c : cases) {
    for (const std::string& query : {c.first, c.second}) {
      SCOPED_TRACE(query);
      const std::string text = this->text("f=/docs&format=details&" + query);
      std::vector<std::string> rows = linesBetween(text, "<tbody>", "</tbody>");
      EXPECT_EQ(rows.size(), c.rows.size());
      const std::string order = c.sorted == "name" && !c.descending
                                    ? ""
                                    : "&amp;sort=" + c.sorted + "&amp;order=" +
                                          (c.descending ? "desc" : "asc");
      // The folders' links carry the order on view.
      for (std::string& row : rows) {
        const auto at = row.find("&amp;format=details" + order + "\"");
        if (!order.empty() && at != std::string::npos) row.erase(at + 19, order.size());
      }
      EXPECT_EQ(rows, c.rows);
      EXPECT_EQ(linesBetween(text, "<table id=\"entries\">", "<tbody>"),
                std::vector<std::string>{heading("", c.sorted, c.descending)});
    }
  }
}

// q keeps the names that hold it, letter case aside, without script: the counts are of what
// is kept, the headings keep the filter, and the form shows it again.
TEST_F(DetailsViewTest, FiltersOnTheServer) {
  const std::string text = this->text("f=/docs&format=details&q=A");
  EXPECT_EQ(linesBetween(text, "<tbody>", "</tbody>"), rowsOf({"A folder", "a.txt", "c.tar.gz"}));
  EXPECT_EQ(linesBetween(text, "<h1>docs</h1>", "</table>"),
            (std::vector<std::string>{kTools + kFilter + "A" + kFilterEnd,
                                      "<table id=\"entries\">", heading("&amp;q=A", "name", false),
                                      "<tbody>", kRows.at("A folder"), kRows.at("a.txt"),
                                      kRows.at("c.tar.gz"), "</tbody>"}));
  EXPECT_EQ(linesBetween(text, "</table>", "<script>"),
            std::vector<std::string>{
                "<p class=\"summary\">1 folder, 2 files, 4 bytes in files, the names holding "
                "\u201cA\u201d</p>"});
  EXPECT_EQ(linesBetween(this->text("f=/docs&format=details&q=%3Cb%3E"), "<tbody>", "</tbody>"),
            std::vector<std::string>{});
}

// Rows come in groups of 25, each its own <tbody>, folders and files counted together.
TEST_F(DetailsViewTest, WritesTheRowsInGroups) {
  makeFolder("many");
  makeFolder("many/a folder");
  touch("many/a folder", 1);
  std::vector<std::string> expected = {"<tbody>",
      "<tr class=\"d\"><td><a href=\"list.cgi?f=%2Fmany%2fa+folder&amp;format=details\">a folder</a><td><td><time datetime=\"1970-01-02T00:00:00Z\">1970-01-02 00:00 UTC</time><td>Folder</tr>"};
  for (int k = 10; k < 60; ++k) {
    const std::string name = std::to_string(k) + ".c";
    makeFile("many/" + name, "");
    touch("many/" + name, 1);
    if ((k - 9) % 25 == 0) expected.insert(expected.end(), {"</tbody>", "<tbody>"});
    expected.push_back("<tr class=\"c\"><td><a href=\"/files/many/" + name + "\" target=\"_blank\">" +
                       name + "</a><td title=\"0 bytes\">0 bytes<td><time datetime=\"1970-01-02T00:00:00Z\">1970-01-02 00:00 UTC</time><td>C source code</tr>");
  }
  expected.push_back("</tbody>");
  const std::string text = this->text("f=/many&format=details");
  std::vector<std::string> found = linesBetween(text, "<table id=\"entries\">", "</table>");
  ASSERT_FALSE(found.empty());
  found.erase(found.begin());  // the headings
  EXPECT_EQ(found, expected);
}

// What the page refuses is this view's own error page: 400 for the request, 404 for a folder
// that is missing or hidden.
TEST_F(DetailsViewTest, RefusesWithItsErrorPageAndStatus) {
  struct Case {
    const char* query;
    int status;
    std::string title, message;
  };
  const Case cases[] = {
      {"f=/docs/..", 400, "Error:", "Directory-traversal not allowed."},
      {"f=/", 400, "Error:", "Directory-traversal not allowed."},
      {"f=/do%00cs", 400, "Error:",
       "There are illegal character(s) in the value for the &quot;Folder&quot; QueryString "
       "parameter - (F)."},
      {"f=/nowhere", 404, "Error:", "Directory not found."},
      {"f=/docs/.hidden", 404, "Error:", "Folder not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const ListingAnswer refused = answer(std::string(c.query) + "&format=details");
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(textOf(refused),
              page(c.message, lines({"<h1 class=\"error\">" + c.title + "</h1>",
                                     "<p>" + c.message + "</p>",
                                     "<p><a href=\"list.cgi?f=&amp;format=details\">The top "
                                     "folder</a></p>"})));
  }
}

// Kept like the tree page, by its order and filter: each address its own page.
TEST_F(DetailsViewTest, KeptByOrderAndFilter) {
  const std::string queries[] = {"f=/docs&format=details", "f=/docs&format=details&sort=size",
                                 "f=/docs&format=details&sort=size&order=desc",
                                 "f=/docs&format=details&C=S", "f=/docs&format=details&q=a"};
  std::map<std::string, std::string> made;
  for (const std::string& query : queries) made[query] = text(query);
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const KeptPagePtr kept = service_.find(site(), call(query));
    ASSERT_TRUE(kept);
    std::string text;
    for (const std::string_view piece : kept->pieces()) text += piece;
    EXPECT_EQ(text, made[query]);
  }
  EXPECT_NE(made["f=/docs&format=details&sort=size"],
            made["f=/docs&format=details&sort=size&order=desc"]);
}

// The README below the table: Markdown rendered with raw HTML and unsafe links made inert,
// relative links and images leading beside it; README.md before README before README.txt;
// plain text as it is; past 256 KiB a link.
TEST_F(DetailsViewTest, ShowsTheReadmeSafely) {
  makeFolder("notes");
  makeFile("notes/README.md",
           "# Notes\n\n"
           "See [the guide](<guide one.html>), ![a picture](img/p.png), [top](/top), "
           "[mail](mailto:a@example.com), [here](#part) and [bad](javascript:alert(1)).\n\n"
           "<script>alert(1)</script>\n\n"
           "<img src=\"x\" onerror=\"alert(1)\">\n\n"
           "A <a href=\"#\" onclick=\"alert(1)\">click</a> and ![data](data:text/html,x).\n");
  makeFile("notes/README.txt", "not this one");
  makeFolder("plain");
  makeFile("plain/readme.txt", "not this one");
  makeFile("plain/README", "<b>bold</b> & \"more\"\n");
  makeFolder("big");
  makeFile("big/Readme.md", std::string(kMostReadmeBytes + 1, 'x'));
  struct Case {
    const char* f;
    std::string section;
  };
  const Case cases[] = {
      {"/notes",
       lines({"<section class=\"readme\" aria-labelledby=\"readme\">",
              "<h2 id=\"readme\"><a href=\"/files/notes/README.md\">README.md</a></h2>"}) +
           // libcmark's own lines end in "\n" alone.
           "<h1>Notes</h1>\n"
           "<p>See <a href=\"/files/notes/guide%20one.html\">the guide</a>, <img "
           "src=\"/files/notes/img/p.png\" alt=\"a picture\" />, <a href=\"/top\">top</a>, "
           "<a href=\"mailto:a@example.com\">mail</a>, <a href=\"#part\">here</a> and <a "
           "href=\"\">bad</a>.</p>\n"
           "<!-- raw HTML omitted -->\n"
           "<!-- raw HTML omitted -->\n"
           "<p>A <!-- raw HTML omitted -->click<!-- raw HTML omitted --> and <img src=\"\" "
           "alt=\"data\" />.</p>\n" +
           lines({"</section>"})},
      {"/plain",
       lines({"<section class=\"readme\" aria-labelledby=\"readme\">",
              "<h2 id=\"readme\"><a href=\"/files/plain/README\">README</a></h2>"}) +
           "<pre>&lt;b&gt;bold&lt;/b&gt; &amp; &quot;more&quot;\n" +
           lines({"</pre>", "</section>"})},
      {"/big",
       lines({"<section class=\"readme\" aria-labelledby=\"readme\">",
              "<h2 id=\"readme\"><a href=\"/files/big/Readme.md\">Readme.md</a></h2>",
              "<p>Too large to show here: open <a href=\"/files/big/Readme.md\">Readme.md</a>.</p>",
              "</section>"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const std::string text = this->text("format=details&f=" + std::string(c.f));
    const std::size_t begin = text.find("<section");
    const std::size_t end = text.find("<script>");
    ASSERT_NE(begin, std::string::npos) << text;
    EXPECT_EQ(text.substr(begin, end - begin), c.section);
  }
}

}  // namespace
}  // namespace quorvel::test

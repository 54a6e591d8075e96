// The WebDAV multistatus over the memory disk: the time each resource was made, where the disk
// recorded it, in every kind of query, and named as not found where it did not.
#include <gtest/gtest.h>

#include "page_text.h"
#include "views/dav_listing.h"

namespace quorvel {
namespace {

using test::PageRun;

// docs made 2004-02-29 23:59:59 UTC; "old" a second before the epoch, a.txt at it; "new" and
// b.txt with no record; far.txt past the years RFC 3339 can write.
const char* kMadeFixture = R"(
C:\site\list.asp | size=900
C:\site\docs\ | mtime=1078099199 | btime=1078099199
C:\site\docs\old\ | btime=-1
C:\site\docs\new\
C:\site\docs\a.txt | size=3 | mtime=1078099199 | btime=0
C:\site\docs\b.txt | size=4 | mtime=1078099199
C:\site\docs\far.txt | size=1 | mtime=1078099199 | btime=253402300800
)";

struct DavRun : PageRun {
  DavRun() : PageRun(MemoryHostOptions{.fixture = kMadeFixture}) {
    host.setParam("f", "/docs");
  }
  std::string operator()(DavQuery query) {
    query.depthOne = true;
    host.runDav(list, query);
    return host.page();
  }
};

std::string multistatus(std::initializer_list<const char*> responses) {
  std::string out(kDavMultistatusBegin);
  for (const char* response : responses) out += std::string(response) + "\r\n";
  return out + std::string(kDavMultistatusEnd);
}

const DavProperty kCreated{"DAV:", "creationdate"};

TEST(DavListing, NamesTheTimeEachResourceWasMadeWhereTheDiskRecordedIt) {
  struct Case {
    const char* what;
    DavQuery query;
    std::string body;
  };
  const Case cases[] = {
      {"allprop", {},
       multistatus({
           "<D:response><D:href>./docs/</D:href><D:propstat><D:prop>"
           "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>docs</D:displayname>"
           "<D:creationdate>2004-02-29T23:59:59Z</D:creationdate>"
           "<D:getlastmodified>Sun, 29 Feb 2004 23:59:59 GMT</D:getlastmodified></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/old/</D:href><D:propstat><D:prop>"
           "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>old</D:displayname>"
           "<D:creationdate>1969-12-31T23:59:59Z</D:creationdate></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/new/</D:href><D:propstat><D:prop>"
           "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>new</D:displayname>"
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/a.txt</D:href><D:propstat><D:prop>"
           "<D:resourcetype></D:resourcetype><D:displayname>a.txt</D:displayname>"
           "<D:creationdate>1970-01-01T00:00:00Z</D:creationdate>"
           "<D:getlastmodified>Sun, 29 Feb 2004 23:59:59 GMT</D:getlastmodified>"
           "<D:getcontentlength>3</D:getcontentlength>"
           "<D:getcontenttype>text/plain</D:getcontenttype>"
           "<D:getetag>&quot;40427cff-3&quot;</D:getetag></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/b.txt</D:href><D:propstat><D:prop>"
           "<D:resourcetype></D:resourcetype><D:displayname>b.txt</D:displayname>"
           "<D:getlastmodified>Sun, 29 Feb 2004 23:59:59 GMT</D:getlastmodified>"
           "<D:getcontentlength>4</D:getcontentlength>"
           "<D:getcontenttype>text/plain</D:getcontenttype>"
           "<D:getetag>&quot;40427cff-4&quot;</D:getetag></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/far.txt</D:href><D:propstat><D:prop>"
           "<D:resourcetype></D:resourcetype><D:displayname>far.txt</D:displayname>"
           "<D:getlastmodified>Sun, 29 Feb 2004 23:59:59 GMT</D:getlastmodified>"
           "<D:getcontentlength>1</D:getcontentlength>"
           "<D:getcontenttype>text/plain</D:getcontenttype>"
           "<D:getetag>&quot;40427cff-1&quot;</D:getetag></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
       })},
      {"propname", {.ask = DavQuery::Ask::propname},
       multistatus({
           "<D:response><D:href>./docs/</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:displayname/><D:creationdate/><D:getlastmodified/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/old/</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:displayname/><D:creationdate/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/new/</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:displayname/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/a.txt</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:displayname/><D:creationdate/><D:getlastmodified/><D:getcontentlength/>"
           "<D:getcontenttype/><D:getetag/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/b.txt</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:displayname/><D:getlastmodified/><D:getcontentlength/><D:getcontenttype/>"
           "<D:getetag/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/far.txt</D:href><D:propstat><D:prop><D:resourcetype/>"
           "<D:displayname/><D:getlastmodified/><D:getcontentlength/><D:getcontenttype/>"
           "<D:getetag/></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
       })},
      {"creationdate named", {.ask = DavQuery::Ask::named, .named = {kCreated}},
       multistatus({
           "<D:response><D:href>./docs/</D:href><D:propstat><D:prop>"
           "<D:creationdate>2004-02-29T23:59:59Z</D:creationdate></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/old/</D:href><D:propstat><D:prop>"
           "<D:creationdate>1969-12-31T23:59:59Z</D:creationdate></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/new/</D:href><D:propstat><D:prop><D:creationdate/>"
           "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/a.txt</D:href><D:propstat><D:prop>"
           "<D:creationdate>1970-01-01T00:00:00Z</D:creationdate></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/b.txt</D:href><D:propstat><D:prop><D:creationdate/>"
           "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>",
           "<D:response><D:href>./docs/far.txt</D:href><D:propstat><D:prop><D:creationdate/>"
           "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>",
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DavRun run;
    EXPECT_EQ(run(c.query), c.body);
    EXPECT_EQ(run.host.status(), 207);
    EXPECT_EQ(run.host.errorReport(), "");
  }
}

TEST(DavListing, AsksTheDiskForTheTimeOnlyWhenTheQueryNamesIt) {
  EXPECT_TRUE(asksCreationDate({}));
  EXPECT_TRUE(asksCreationDate({.ask = DavQuery::Ask::propname}));
  EXPECT_TRUE(asksCreationDate(
      {.ask = DavQuery::Ask::named, .named = {{"DAV:", "displayname"}, kCreated}}));
  EXPECT_FALSE(asksCreationDate(
      {.ask = DavQuery::Ask::named, .named = {{"DAV:", "getetag"}, {"urn:x", "creationdate"}}}));
}

}  // namespace
}  // namespace quorvel

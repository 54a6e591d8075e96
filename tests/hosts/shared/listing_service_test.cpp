#include "hosts/shared/listing_service.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "hosts/posix/posix_path_style.h"
#include "answer_text.h"
#include "decoding.h"
#include "temp_tree.h"

namespace quorvel::test {
namespace {

// The tree listed as `quorvel serve` lists its folder: mounted as /files, the page in "/".
class ListingServiceTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    makeFolder("docs");
    makeFile("docs/a.txt", "a");
    makeFile("b.txt", "bb");
  }

  ListingSite site() const {
    const MountTable mounts = {{"/", root_}, {"/files", root_}};
    return {.settings = &settings_,
            .identity = nullptr,
            .rule = rule(),
            .mapper = VirtualPathMapper(PosixPathStyle::instance(), mounts),
            .pageFolder = "/"};
  }

  Settings settings_ = serveDefaults();
};

// Which listings a second request gets as kept: the page and a folder's WebDAV properties, and
// only with both caches. The JSON listing shows subfolder times, which the folder cache does
// not keep fresh.
TEST_F(ListingServiceTest, KeepsThePageOnlyWithBothCaches) {
  enum class Form { page, json, dav };
  struct Case {
    bool folders, pages;
    Form form;
    bool keptAgain;
  };
  const Case cases[] = {{true, true, Form::page, true},   {true, true, Form::json, false},
                        {true, true, Form::dav, true},    {false, true, Form::page, false},
                        {true, false, Form::page, false}, {true, false, Form::dav, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "folders " << c.folders << ", pages " << c.pages
                                      << ", form " << static_cast<int>(c.form));
    const ListingService service(c.folders ? std::make_shared<FolderCache>() : nullptr,
                                 c.pages ? std::make_shared<PageCache>() : nullptr);
    const ListingSite listing = site();
    ListingForm form{.json = c.form == Form::json};
    if (c.form == Form::dav) {
      form.dav = DavQuery{.depthOne = true};
      form.contentType = [](std::string_view) { return std::string("text/plain"); };
    }
    auto call = [&] { return service.call(makePageRequest("f=/docs", "/list.cgi"), form); };
    const ListingAnswer first = service.answer(listing, call());
    ASSERT_FALSE(first.failure);
    EXPECT_EQ(first.status, c.form == Form::dav ? 207 : 200);
    const std::string_view shown[] = {" a.txt</a>", "\"a.txt\"", "/files/docs/a.txt</D:href>"};
    EXPECT_NE(textOf(first).find(shown[static_cast<int>(c.form)]), std::string::npos)
        << textOf(first);
    const ListingAnswer second = service.answer(listing, call());
    EXPECT_EQ(service.find(listing, call()) != nullptr, c.keptAgain);
    EXPECT_EQ(second.kept != nullptr, c.keptAgain);
    EXPECT_EQ(textOf(second), textOf(first));
  }
}

// A page kept is not given again once a folder it shows changed.
TEST_F(ListingServiceTest, AChangedFolderIsListedAfresh) {
  const ListingService service(std::make_shared<FolderCache>(), std::make_shared<PageCache>());
  const ListingSite listing = site();
  auto call = [&] { return service.call(makePageRequest("f=/docs", "/list.cgi"), {}); };
  service.answer(listing, call());
  ASSERT_TRUE(service.find(listing, call()));
  makeFile("docs/new.txt");
  EXPECT_FALSE(service.find(listing, call()));
  EXPECT_NE(textOf(service.answer(listing, call())).find(" new.txt</a>"), std::string::npos);
}

// Every listing of a folder, kept or made, page or JSON: a strong tag of its own for each
// coding, its bytes in that coding, and 304 for the tag the client holds until the folder
// changes.
TEST_F(ListingServiceTest, ListingsAreTaggedCodedAndAnsweredNotModified) {
  struct Case {
    bool caches, json;
  };
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "caches " << c.caches << ", json " << c.json);
    const ListingService service(c.caches ? std::make_shared<FolderCache>() : nullptr,
                                 c.caches ? std::make_shared<PageCache>() : nullptr);
    const ListingSite listing = site();
    auto answer = [&](std::optional<std::string> accept, std::optional<std::string> held) {
      return service.answer(listing, service.call(makePageRequest("f=/docs", "/list.cgi"),
                                                  {.json = c.json, .folderLinkEnd = ""},
                                                  {.acceptEncoding = std::move(accept),
                                                   .ifNoneMatch = std::move(held)}));
    };
    const std::string plain = textOf(answer(std::nullopt, std::nullopt));
    std::set<std::string> tags;
    for (const Coding coding : kCodings) {
      const std::string name(codingName(coding));
      SCOPED_TRACE(name);
      const ListingAnswer first = answer(name.empty() ? "identity" : name, std::nullopt);
      ASSERT_EQ(first.status, 200);
      EXPECT_EQ(first.coding, coding);
      EXPECT_EQ(decodedBody(textOf(first), name), plain);
      EXPECT_FALSE(first.notModified);
      tags.insert(first.entityTag);
      std::vector<RepresentationHeader> expected = {{"etag", first.entityTag},
                                             {"vary", "accept-encoding"}};
      if (!name.empty()) expected.push_back({"content-encoding", name});
      EXPECT_EQ(first.headers(), expected);

      for (const std::string& held : {first.entityTag, "W/" + first.entityTag,
                                      "\"other\", " + first.entityTag, std::string("*")}) {
        const ListingAnswer again = answer(name, held);
        EXPECT_TRUE(again.notModified) << held;
        EXPECT_EQ(again.entityTag, first.entityTag);
        EXPECT_EQ(again.size(), 0u);
        EXPECT_EQ(again.headers(), std::vector(expected.begin(), expected.begin() + 2));
      }
    }
    EXPECT_EQ(tags.size(), std::size(kCodings));
    makeFile("docs/new " + std::to_string(c.caches) + std::to_string(c.json) + ".txt");
    const ListingAnswer changed = answer(std::nullopt, *tags.begin());
    EXPECT_FALSE(changed.notModified);
    EXPECT_EQ(tags.count(changed.entityTag), 0u);
  }
}

// A max-age of the settings goes with every listing of a folder, 304 included.
TEST_F(ListingServiceTest, AMaxAgeGoesWithEveryListingOfAFolder) {
  settings_.pageMaxAge = 60;
  const ListingService service(std::make_shared<FolderCache>(), std::make_shared<PageCache>());
  const ListingSite listing = site();
  auto answer = [&](std::optional<std::string> held) {
    return service.answer(listing, service.call(makePageRequest("f=/docs", "/list.cgi"), {},
                                                {.acceptEncoding = std::nullopt,
                                                 .ifNoneMatch = std::move(held)}));
  };
  const ListingAnswer made = answer(std::nullopt), kept = answer(made.entityTag);
  const RepresentationHeader maxAge{"cache-control", "max-age=60"};
  EXPECT_EQ(made.headers().back(), maxAge);
  EXPECT_TRUE(kept.notModified);
  EXPECT_EQ(kept.headers().back(), maxAge);
  const ListingAnswer missing = service.answer(
      listing, service.call(makePageRequest("f=/nowhere", "/list.cgi"), {.json = true, .folderLinkEnd = ""}));
  EXPECT_TRUE(missing.headers().empty());
}

// A time report differs every time: such a page goes out coded, without a tag. A refusal is
// sent as it is.
TEST_F(ListingServiceTest, APageWithATimeReportOrARefusalHasNoTag) {
  settings_.listing.bolTimeScript = true;
  const ListingService service(std::make_shared<FolderCache>(), std::make_shared<PageCache>());
  const ListingSite listing = site();
  const ListingAnswer timed = service.answer(
      listing, service.call(makePageRequest("f=/docs", "/list.cgi"), {},
                            {.acceptEncoding = "gzip", .ifNoneMatch = std::nullopt}));
  EXPECT_EQ(timed.status, 200);
  EXPECT_EQ(timed.headers(), (std::vector<RepresentationHeader>{{"vary", "accept-encoding"},
                                                         {"content-encoding", "gzip"}}));
  const ListingAnswer missing = service.answer(
      listing, service.call(makePageRequest("f=/nowhere", "/list.cgi"), {.json = true, .folderLinkEnd = ""},
                            {.acceptEncoding = "gzip", .ifNoneMatch = "*"}));
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.notModified);
  EXPECT_TRUE(missing.headers().empty());
}

TEST(ListingFailureTest, OutOfDescriptorsIsUnavailableAnyOtherFailureAnError) {
  struct Case {
    std::exception_ptr failure;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(FileSystemExhausted("no descriptor left")), 503,
       "no descriptor left"},
      {std::make_exception_ptr(std::runtime_error("broken")), 500, "broken"},
      {std::make_exception_ptr(42), 500, "an exception of unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failureStatus(c.failure), c.status);
    EXPECT_EQ(failureText(c.failure), c.text);
  }
}

}  // namespace
}  // namespace quorvel::test

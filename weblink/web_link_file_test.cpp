#include "weblink/web_link_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/binary_property_list.h"
#include "platform/file_attributes.h"
#include "platform/files.h"
#include "platform/property_list_serialization.h"
#include "platform/temporary_directory.h"
#include "platform/unicode.h"
#include "platform/xml_property_list.h"

namespace zv::weblink {
namespace {

using platform::PropertyList;
using platform::PropertyListFormat;
using platform::URL;

URL url(std::u16string_view text) {
  return *URL::fromStringAllowingRelative(text);
}

std::vector<std::uint8_t> bytesOf(const PropertyList& value, PropertyListFormat format) {
  return *platform::writePropertyList(value, format);
}

PropertyList::Dictionary writtenDictionary(const QNTWebLinkFile& link,
                                           PropertyListFormat expectedFormat) {
  auto bytes = link.webLinkDataForType(expectedFormat == PropertyListFormat::kBinary
                                           ? QNTWebLinkFile::fileType()
                                           : QNTWebLinkFile::internetLocationFileType());
  EXPECT_TRUE(bytes);
  PropertyListFormat format{};
  auto value = platform::readPropertyList(*bytes, &format);
  EXPECT_TRUE(value);
  EXPECT_EQ(format, expectedFormat);
  return *value->asDictionary();
}

std::vector<std::u16string> keysOf(const PropertyList::Dictionary& dictionary) {
  std::vector<std::u16string> keys;
  for (const auto& entry : dictionary) {
    keys.push_back(entry.key);
  }
  return keys;
}

QNTWebLinkFile fullLink() {
  QNTWebLinkFile link;
  link.setURL(url(u"https://example.com/articles/1?ref=feed"));
  link.setTitle(u"An article");
  link.setShortDescription(u"What it says");
  link.setSiteName(u"Example");
  link.setByline(u"A. Writer");
  link.setDatePublished(platform::Date{730000000.5});
  richtext::AttributedString article(u"Body text with a link.");
  article.addAttribute(richtext::NSFontAttributeName, richtext::Font{u"Georgia", 15}, {0, 4});
  article.addAttribute(richtext::NSLinkAttributeName, url(u"https://example.com/"), {17, 4});
  link.setArticleText(article);
  link.setIconData(std::vector<std::uint8_t>{1, 2, 3});
  link.setImageData(std::vector<std::uint8_t>{4, 5});
  link.setImageAltText(u"A picture");
  link.setWebArchiveData(std::vector<std::uint8_t>{6});
  link.setHasVideoURL(true);
  return link;
}

void expectSameStoredProperties(const QNTWebLinkFile& read, const QNTWebLinkFile& written) {
  EXPECT_EQ(read.URL(), written.URL());
  EXPECT_EQ(read.title(), written.title());
  EXPECT_EQ(read.shortDescription(), written.shortDescription());
  EXPECT_EQ(read.siteName(), written.siteName());
  EXPECT_EQ(read.byline(), written.byline());
  EXPECT_EQ(read.datePublished(), written.datePublished());
  EXPECT_EQ(read.articleText(), written.articleText());
  EXPECT_EQ(read.iconData(), written.iconData());
  EXPECT_EQ(read.imageData(), written.imageData());
  EXPECT_EQ(read.imageAltText(), written.imageAltText());
  EXPECT_EQ(read.webArchiveData(), written.webArchiveData());
  EXPECT_EQ(read.hasVideoURL(), written.hasVideoURL());
}

// ---------------------------------------------------------------------------------------------
// Format

TEST(WebLinkFormatTest, LinkWithOnlyAURLWritesURLTitleAndVideoFlag) {
  QNTWebLinkFile link;
  link.setURL(url(u"https://www.example.org/page"));
  const PropertyList::Dictionary written = writtenDictionary(link, PropertyListFormat::kBinary);
  EXPECT_EQ(keysOf(written), (std::vector<std::u16string>{u"URL", u"Title", u"HasVideoURL"}));
  EXPECT_EQ(*written.find(u"URL")->asString(), u"https://www.example.org/page");
  EXPECT_EQ(*written.find(u"Title")->asString(), u"www.example.org");
  EXPECT_EQ(written.find(u"HasVideoURL")->asBoolean(), false);
}

TEST(WebLinkFormatTest, TitleAndDescriptionAreCleanedOrLeftOut) {
  struct Case {
    const char* name;
    std::optional<std::u16string> title;
    std::optional<std::u16string> description;
    std::optional<std::u16string> writtenTitle;
    std::optional<std::u16string> writtenDescription;
  };
  const std::vector<Case> cases = {
      {"line breaks become one space and ends are trimmed", u"  Line one\nLine two  ",
       u"\n Said \r\n", u"Line one Line two", u"Said"},
      {"blank description is not written", u"T", u" \n\r\n  ", u"T", std::nullopt},
      {"blank title falls back to the host", u" \r\n ", std::nullopt, u"host.example",
       std::nullopt},
      {"empty strings", u"", u"", u"host.example", std::nullopt},
      {"unpaired surrogate is replaced, not fatal", std::u16string(u"a\xD800") + u"b", std::nullopt,
       u"a\uFFFDb", std::nullopt},
  };
  for (const Case& testCase : cases) {
    QNTWebLinkFile link;
    link.setURL(url(u"http://host.example/x"));
    link.setTitle(testCase.title);
    link.setShortDescription(testCase.description);
    const PropertyList::Dictionary written = writtenDictionary(link, PropertyListFormat::kBinary);
    const PropertyList* title = written.find(u"Title");
    const PropertyList* description = written.find(u"Description");
    EXPECT_EQ(title ? std::optional(*title->asString()) : std::nullopt, testCase.writtenTitle)
        << testCase.name;
    EXPECT_EQ(description ? std::optional(*description->asString()) : std::nullopt,
              testCase.writtenDescription)
        << testCase.name;
  }
}

TEST(WebLinkFormatTest, EveryPropertyIsWrittenInOrderWithItsType) {
  const PropertyList::Dictionary written =
      writtenDictionary(fullLink(), PropertyListFormat::kBinary);
  EXPECT_EQ(keysOf(written), (std::vector<std::u16string>{
                                 u"URL", u"Title", u"Description", u"ArticleText", u"SiteName",
                                 u"Byline", u"DatePublished", u"Icon", u"Image", u"ImageAltText",
                                 u"WebArchive", u"HasVideoURL"}));
  EXPECT_TRUE(written.find(u"ArticleText")->asData());
  EXPECT_TRUE(written.find(u"DatePublished")->asDate());
  EXPECT_TRUE(written.find(u"Icon")->asData());
}

TEST(WebLinkFormatTest, ArchivingTheArticleKeepsTheObjectsOwnAttributes) {
  QNTWebLinkFile link = fullLink();
  richtext::AttributedString article(u"Text", {{u"NSToolTip", std::u16string(u"tip")}});
  link.setArticleText(article);
  QNTWebLinkFile read;
  ASSERT_TRUE(read.readFromData(*link.webLinkDataForType(QNTWebLinkFile::fileType())));
  EXPECT_EQ(read.articleText(), richtext::AttributedString(u"Text"));
  EXPECT_EQ(link.articleText(), article);
}

TEST(WebLinkFormatTest, EmptyArticleTextIsNotWritten) {
  QNTWebLinkFile link = fullLink();
  link.setArticleText(richtext::AttributedString());
  EXPECT_FALSE(writtenDictionary(link, PropertyListFormat::kBinary).contains(u"ArticleText"));
}

TEST(WebLinkFormatTest, OtherTypesWriteOnlyTheURLAsXML) {
  const PropertyList::Dictionary written = writtenDictionary(fullLink(), PropertyListFormat::kXml);
  EXPECT_EQ(keysOf(written), std::vector<std::u16string>{u"URL"});
  auto plainText = fullLink().webLinkDataForType(platform::ContentType::plainText());
  ASSERT_TRUE(plainText);
  EXPECT_EQ(keysOf(*platform::readXmlPropertyList(*plainText)->asDictionary()),
            std::vector<std::u16string>{u"URL"});
}

TEST(WebLinkFormatTest, WritingWithoutURLFailsWithNoURL) {
  QNTWebLinkFile link;
  link.setTitle(u"Title only");
  platform::Error error;
  EXPECT_FALSE(link.webLinkDataForType(QNTWebLinkFile::fileType(), &error));
  EXPECT_EQ(error, (platform::Error{QNTWebLinkFileErrorDomain, 10001, u"No URL."}));
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST(WebLinkReadTest, RoundTripsEveryPropertyInBothEncodings) {
  const QNTWebLinkFile written = fullLink();
  QNTWebLinkFile read;
  ASSERT_TRUE(read.readFromData(*written.webLinkDataForType(QNTWebLinkFile::fileType())));
  expectSameStoredProperties(read, written);
  EXPECT_FALSE(read.hasEmptyTitle());

  QNTWebLinkFile webloc;
  ASSERT_TRUE(
      webloc.readFromData(*written.webLinkDataForType(QNTWebLinkFile::internetLocationFileType())));
  EXPECT_EQ(webloc.URL(), written.URL());
  EXPECT_TRUE(webloc.hasEmptyTitle());
  EXPECT_EQ(webloc.title(), u"example.com");
  EXPECT_FALSE(webloc.hasVideoURL());
  EXPECT_FALSE(webloc.siteName());
}

TEST(WebLinkReadTest, EitherEncodingCarriesEitherShape) {
  PropertyList::Dictionary full = writtenDictionary(fullLink(), PropertyListFormat::kBinary);
  // XML dates keep whole seconds.
  full.set(u"DatePublished", platform::Date{730000000});
  QNTWebLinkFile expected = fullLink();
  expected.setDatePublished(platform::Date{730000000});
  QNTWebLinkFile read;
  ASSERT_TRUE(read.readFromData(bytesOf(PropertyList(full), PropertyListFormat::kXml)));
  expectSameStoredProperties(read, expected);

  PropertyList::Dictionary webloc;
  webloc.set(u"URL", u"https://example.com/");
  ASSERT_TRUE(read.readFromData(bytesOf(PropertyList(webloc), PropertyListFormat::kBinary)));
  EXPECT_EQ(read.URL(), url(u"https://example.com/"));
  EXPECT_FALSE(read.byline());
}

TEST(WebLinkReadTest, FailuresLeaveTheLinkUnchanged) {
  PropertyList::Dictionary withoutURL;
  withoutURL.set(u"Title", u"No link here");
  std::vector<std::uint8_t> truncated = *fullLink().webLinkDataForType(QNTWebLinkFile::fileType());
  truncated.resize(truncated.size() - 10);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::u16string domain;
    std::int64_t code;
  };
  const std::vector<Case> cases = {
      {"array root", bytesOf(PropertyList(PropertyList::Array{u"URL"}), PropertyListFormat::kXml),
       QNTWebLinkFileErrorDomain, 10002},
      {"string root", bytesOf(PropertyList(u"https://example.com"), PropertyListFormat::kBinary),
       QNTWebLinkFileErrorDomain, 10002},
      {"dictionary without URL", bytesOf(PropertyList(withoutURL), PropertyListFormat::kBinary),
       QNTWebLinkFileErrorDomain, 10001},
      {"not a property list",
       {'[', 'I', 'n', 't', 'e', 'r', 'n', 'e', 't', ']'},
       platform::kPlatformErrorDomain,
       static_cast<std::int64_t>(platform::PlatformErrorCode::kPropertyListReadCorrupt)},
      {"empty file",
       {},
       platform::kPlatformErrorDomain,
       static_cast<std::int64_t>(platform::PlatformErrorCode::kPropertyListReadCorrupt)},
      {"truncated binary file", truncated, platform::kPlatformErrorDomain,
       static_cast<std::int64_t>(platform::PlatformErrorCode::kPropertyListReadCorrupt)},
  };
  for (const Case& testCase : cases) {
    QNTWebLinkFile link = fullLink();
    platform::Error error;
    EXPECT_FALSE(link.readFromData(testCase.bytes, &error)) << testCase.name;
    EXPECT_EQ(error.domain, testCase.domain) << testCase.name;
    EXPECT_EQ(error.code, testCase.code) << testCase.name;
    expectSameStoredProperties(link, fullLink());
  }
  platform::Error error;
  QNTWebLinkFile link;
  link.readFromData(bytesOf(PropertyList(withoutURL), PropertyListFormat::kXml), &error);
  EXPECT_EQ(error.description, u"No URL.");
  link.readFromData(bytesOf(PropertyList(PropertyList::Array{}), PropertyListFormat::kXml), &error);
  EXPECT_EQ(error.description, u"The file is not a valid webloc file.");
}

TEST(WebLinkReadTest, URLsWithoutASchemeAreKeptAsTheyStand) {
  struct Case {
    std::u16string text;
    bool parses;
    std::optional<std::u16string> title;
  };
  const std::vector<Case> cases = {
      {u"www.example.com/page", true, std::nullopt},
      {u"/path", true, std::nullopt},
      {u"page.html", true, std::nullopt},
      {u"?q=1", true, std::nullopt},
      {u"#frag", true, std::nullopt},
      {u"//example.com/a", true, u"example.com"},
      {u"", false, std::nullopt},
      {u"1http://example.com", false, std::nullopt},
      {u"http://[::1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    PropertyList::Dictionary webloc;
    webloc.set(u"URL", c.text);
    QNTWebLinkFile link;
    ASSERT_TRUE(link.readFromData(bytesOf(PropertyList(webloc), PropertyListFormat::kXml)));
    ASSERT_EQ(link.URL().has_value(), c.parses);
    EXPECT_EQ(link.title(), c.title);
    platform::Error error;
    auto bytes = link.webLinkDataForType(QNTWebLinkFile::fileType(), &error);
    if (!c.parses) {
      EXPECT_EQ(error.code, kWebLinkFileNoURLErrorCode);
      continue;
    }
    ASSERT_TRUE(bytes);
    const PropertyList::Dictionary written = writtenDictionary(link, PropertyListFormat::kBinary);
    EXPECT_EQ(*written.find(u"URL")->asString(), c.text);
    EXPECT_EQ(written.find(u"Title") != nullptr, c.title.has_value());
  }
}

TEST(WebLinkReadTest, ValuesOfUnexpectedTypesReadAsAbsent) {
  struct Case {
    const char* key;
    PropertyList value;
  };
  const std::vector<Case> cases = {
      {"URL", PropertyList(42)},
      {"URL", PropertyList(u"1http://not a url at all")},
      {"Title", PropertyList(PropertyList::Array{u"x"})},
      {"Description", PropertyList(3.5)},
      {"SiteName", PropertyList(true)},
      {"Byline", PropertyList(PropertyList::Data{1})},
      {"DatePublished", PropertyList(u"2024-01-01")},
      {"Icon", PropertyList(u"icon")},
      {"Image", PropertyList(PropertyList::Dictionary{})},
      {"ImageAltText", PropertyList(7)},
      {"WebArchive", PropertyList(false)},
      {"HasVideoURL", PropertyList(u"yes")},
      {"ArticleText", PropertyList(u"plain text, not an archive")},
      {"ArticleText", PropertyList(PropertyList::Data{'b', 'p', 'l', 'i', 's', 't'})},
  };
  for (const Case& testCase : cases) {
    PropertyList::Dictionary dictionary =
        writtenDictionary(fullLink(), PropertyListFormat::kBinary);
    const std::u16string key = platform::fromUtf8(testCase.key);
    dictionary.set(key, testCase.value);
    QNTWebLinkFile link = fullLink();
    ASSERT_TRUE(link.readFromData(bytesOf(PropertyList(dictionary), PropertyListFormat::kBinary)))
        << testCase.key;
    EXPECT_EQ(link.URL().has_value(), key != u"URL") << testCase.key;
    EXPECT_EQ(link.hasEmptyTitle(), key == u"Title") << testCase.key;
    EXPECT_EQ(link.shortDescription().has_value(), key != u"Description") << testCase.key;
    EXPECT_EQ(link.siteName().has_value(), key != u"SiteName") << testCase.key;
    EXPECT_EQ(link.byline().has_value(), key != u"Byline") << testCase.key;
    EXPECT_EQ(link.datePublished().has_value(), key != u"DatePublished") << testCase.key;
    EXPECT_EQ(link.iconData().has_value(), key != u"Icon") << testCase.key;
    EXPECT_EQ(link.imageData().has_value(), key != u"Image") << testCase.key;
    EXPECT_EQ(link.imageAltText().has_value(), key != u"ImageAltText") << testCase.key;
    EXPECT_EQ(link.webArchiveData().has_value(), key != u"WebArchive") << testCase.key;
    EXPECT_EQ(link.hasVideoURL(), key != u"HasVideoURL") << testCase.key;
    EXPECT_EQ(link.articleText().has_value(), key != u"ArticleText") << testCase.key;
  }
}

TEST(WebLinkReadTest, ArticleTextChangesOnlyWhenTheFileHasOne) {
  QNTWebLinkFile link = fullLink();
  PropertyList::Dictionary webloc;
  webloc.set(u"URL", u"https://example.com/");
  ASSERT_TRUE(link.readFromData(bytesOf(PropertyList(webloc), PropertyListFormat::kXml)));
  EXPECT_EQ(link.articleText(), fullLink().articleText());
  EXPECT_FALSE(link.siteName()) << "every other property follows the file";
}

// ---------------------------------------------------------------------------------------------
// Class operations and getters

TEST(WebLinkOperationsTest, CanInitWithURLOnlyForHTTPSchemes) {
  struct Case {
    std::optional<std::u16string> url;
    bool expected;
  };
  const std::vector<Case> cases = {
      {u"http://example.com", true},
      {u"https://example.com/a", true},
      {u"mailto:someone@example.com", false},
      {u"ftp://example.com", false},
      {u"file:///tmp/x", false},
      {u"httpx://example.com", true},
      {u"www.example.com/page", false},
      {u"//example.com/page", false},
      {std::nullopt, false},
  };
  for (const Case& testCase : cases) {
    const std::optional<URL> value = testCase.url ? url(*testCase.url) : std::optional<URL>();
    EXPECT_EQ(QNTWebLinkFile::canInitWithURL(value), testCase.expected)
        << (testCase.url ? platform::toUtf8(*testCase.url) : "absent");
  }
}

TEST(WebLinkOperationsTest, SuggestedNameIsTheSanitisedHost) {
  struct Case {
    std::u16string url;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {u"https://www.example.com/page", u"www.example.com.qntweblink"},
      {u"file:///Users/someone/file.txt", u"Untitled Web Link.qntweblink"},
      {u"mailto:someone@example.com", u"Untitled Web Link.qntweblink"},
      {u"http://[::1]:8080/", u"--1.qntweblink"},
      {u"www.example.com/page", u"Untitled Web Link.qntweblink"},
      {u"//example.com/page", u"example.com.qntweblink"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(QNTWebLinkFile::suggestedNameForURL(url(testCase.url)), testCase.expected)
        << platform::toUtf8(testCase.url);
  }
}

TEST(WebLinkOperationsTest, SummaryStartsAtTheHostAndStopsAtTheQuery) {
  struct Case {
    std::u16string url;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {u"https://example.com/a/b?x=1", u"example.com/a/b"},
      {u"https://example.com/", u"example.com"},
      {u"https://example.com", u"example.com"},
      {u"https://user:secret@example.com/a#part", u"example.com/a#part"},
      {u"https://example.com/a?q=1#part", u"example.com/a"},
      {u"https://example.com:8080/", u"example.com:8080/"},
      {u"https://example.com/x", u"example.com/x"},
      {u"mailto:someone@example.com", u"mailto:someone@example.com"},
      {u"www.example.com/page?q=1", u"www.example.com/page?q=1"},
      {u"//example.com/a?q=1", u"example.com/a"},
      {u"/", u""},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(QNTWebLinkFile::summaryStringForURL(url(testCase.url)), testCase.expected)
        << platform::toUtf8(testCase.url);
  }
}

TEST(WebLinkOperationsTest, IndexableTextJoinsPresentPartsInOrder) {
  QNTWebLinkFile link;
  EXPECT_EQ(link.indexableText(), u"");
  link.setURL(url(u"https://example.com/"));
  link.setByline(u"By line");
  link.setShortDescription(u"  Described \n");
  link.setImageAltText(u"Alt");
  EXPECT_EQ(link.indexableText(), u"example.com\nBy line\nhttps://example.com/\nDescribed\nAlt");
  link.setTitle(u"Title");
  link.setSiteName(u"Site");
  link.setArticleText(
      richtext::AttributedString(u"Article", {{u"NSFont", richtext::Font{u"F", 1}}}));
  EXPECT_EQ(link.indexableText(),
            u"Title\nSite\nBy line\nhttps://example.com/\nDescribed\nArticle\nAlt");
}

TEST(WebLinkOperationsTest, LinkMetadataDecidesTheVideoFlag) {
  QNTWebLinkFile link;
  link.setLinkMetadata(LinkMetadata{url(u"https://video.example/v.mp4")});
  EXPECT_TRUE(link.hasVideoURL());
  link.setLinkMetadata(LinkMetadata{});
  EXPECT_FALSE(link.hasVideoURL());
  link.setHasVideoURL(true);
  link.setLinkMetadata(std::nullopt);
  EXPECT_FALSE(link.hasVideoURL());
}

// ---------------------------------------------------------------------------------------------
// Files

class WebLinkFileTest : public testing::Test {
 protected:
  void SetUp() override {
    auto folder = platform::TemporaryDirectory::create(u"WebLinkFileTest");
    ASSERT_TRUE(folder);
    folder_.emplace(std::move(*folder));
  }
  URL file(std::u16string_view name) const { return folder_->url().appendingPathComponent(name); }
  std::vector<URL> contents() const { return *platform::contentsOfDirectoryAtURL(folder_->url()); }
  bool extendedAttributesWork() const {
    const URL probe = file(u"probe");
    // Probes: whether the flag reads back set is the whole answer.
    platform::writeFileAtURL(probe, std::vector<std::uint8_t>{1}, platform::WriteMode::kCreateNew)
        .ignoreError();
    platform::setHasHiddenExtensionAtURL(probe, true).ignoreError();
    auto hidden = platform::hasHiddenExtensionAtURL(probe);
    const bool works = hidden && *hidden;
    platform::removeItemAtURL(probe).ignoreError();
    return works;
  }

  std::optional<platform::TemporaryDirectory> folder_;
};

TEST_F(WebLinkFileTest, WrittenFilesReadBackThroughEveryEntryPoint) {
  const URL target = file(u"Article.qntweblink");
  ASSERT_TRUE(fullLink().writeToURL(target));
  platform::Error error;
  auto read = QNTWebLinkFile::initWithFileURL(target, &error);
  ASSERT_TRUE(read);
  expectSameStoredProperties(*read, fullLink());
  EXPECT_EQ(QNTWebLinkFile::URLFromWebLinkFileAtURL(target), fullLink().URL());
  EXPECT_EQ(contents(), std::vector<URL>{target}) << "no temporary file is left behind";

  const URL webloc = file(u"Article.webloc");
  ASSERT_TRUE(fullLink().writeToURL(webloc, QNTWebLinkFile::internetLocationFileType()));
  auto bytes = platform::readFileAtURL(webloc);
  ASSERT_TRUE(platform::readXmlPropertyList(*bytes));
}

TEST_F(WebLinkFileTest, MissingFileReportsTheFileError) {
  platform::Error error;
  EXPECT_FALSE(QNTWebLinkFile::initWithFileURL(file(u"missing.qntweblink"), &error));
  EXPECT_TRUE(platform::isFileError(error, platform::FileErrorCode::kFileNotFound));
  EXPECT_FALSE(QNTWebLinkFile::URLFromWebLinkFileAtURL(file(u"missing.qntweblink")));
}

TEST_F(WebLinkFileTest, CreatingNeverReplacesAndLeavesNothingBehind) {
  const URL target = file(u"Taken.qntweblink");
  const std::vector<std::uint8_t> original = {'m', 'i', 'n', 'e'};
  ASSERT_TRUE(platform::writeFileAtURL(target, original, platform::WriteMode::kCreateNew));
  platform::Error error;
  EXPECT_FALSE(fullLink().writeToURL(target, &error, WebLinkWriteMode::kCreateNew));
  EXPECT_TRUE(platform::isFileError(error, platform::FileErrorCode::kFileExists));
  EXPECT_EQ(*platform::readFileAtURL(target), original);
  EXPECT_EQ(contents(), std::vector<URL>{target});
}

TEST_F(WebLinkFileTest, ReplacingKeepsPermissionsAndCreationDate) {
  if (!extendedAttributesWork()) {
    GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
  }
  const URL target = file(u"Kept.qntweblink");
  QNTWebLinkFile old;
  old.setURL(url(u"https://old.example/"));
  ASSERT_TRUE(old.writeToURL(target, nullptr, WebLinkWriteMode::kCreateNew, 0600));
  struct stat status {};
  ASSERT_EQ(::stat(target.fileSystemPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u) << "a new file takes the permissions asked for";

  ASSERT_EQ(::chmod(target.fileSystemPath().c_str(), 0640), 0);
  const platform::Date created{300000000};
  ASSERT_TRUE(platform::setFileDatesAtURL(target, {created, std::nullopt}));
  ASSERT_TRUE(fullLink().writeToURL(target));
  EXPECT_EQ(QNTWebLinkFile::URLFromWebLinkFileAtURL(target), fullLink().URL());
  ASSERT_EQ(::stat(target.fileSystemPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(platform::creationDateAtURL(target)->secondsSinceReferenceDate,
            created.secondsSinceReferenceDate);
  EXPECT_EQ(contents(), std::vector<URL>{target}) << "no temporary file is left behind";
}

TEST_F(WebLinkFileTest, PlantedLinksAreNeverWrittenThrough) {
  const URL victim = file(u"victim");
  const std::vector<std::uint8_t> original = {'k', 'e', 'e', 'p'};
  ASSERT_TRUE(platform::writeFileAtURL(victim, original, platform::WriteMode::kCreateNew));
  const URL target = file(u"Link.qntweblink");
  ASSERT_EQ(::symlink(victim.fileSystemPath().c_str(), target.fileSystemPath().c_str()), 0);
  for (WebLinkWriteMode mode : {WebLinkWriteMode::kCreateNew, WebLinkWriteMode::kReplaceExisting}) {
    EXPECT_FALSE(fullLink().writeToURL(target, nullptr, mode));
    EXPECT_EQ(*platform::readFileAtURL(victim), original);
  }
  EXPECT_EQ(contents().size(), 2u) << "no temporary file is left behind";
}

TEST_F(WebLinkFileTest, FailedWriteCreatesNoFile) {
  QNTWebLinkFile link;
  link.setTitle(u"No URL");
  platform::Error error;
  EXPECT_FALSE(link.writeToURL(file(u"Nothing.qntweblink"), &error));
  EXPECT_EQ(error.code, 10001);
  EXPECT_TRUE(contents().empty());
}

TEST_F(WebLinkFileTest, NewFilesHideTheExtensionAndRewritesKeepTheUsersChoice) {
  if (!extendedAttributesWork()) {
    GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
  }
  const URL target = file(u"Hidden.qntweblink");
  ASSERT_TRUE(fullLink().writeToURL(target));
  EXPECT_TRUE(platform::hasHiddenExtensionAtURL(target).value());

  ASSERT_TRUE(platform::setHasHiddenExtensionAtURL(target, false));
  ASSERT_TRUE(fullLink().writeToURL(target, nullptr, WebLinkWriteMode::kReplaceExisting));
  EXPECT_FALSE(platform::hasHiddenExtensionAtURL(target).value());
}

// ---------------------------------------------------------------------------------------------
// Python's plistlib, an independent implementation, on both sides of the file format.

class WebLinkInteropTest : public WebLinkFileTest {
 protected:
  void SetUp() override {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 with plistlib is not installed; interoperability is unchecked";
    }
    WebLinkFileTest::SetUp();
  }
  int runScript(const std::string& arguments) const {
    const std::string command = std::string("python3 '") + ZV_SOURCE_DIR +
                                "/weblink/testdata/web_link_interop.py' " + arguments;
    return std::system(command.c_str());
  }
};

TEST_F(WebLinkInteropTest, FilesWrittenByPlistlibRead) {
  ASSERT_EQ(runScript("write '" + folder_->url().fileSystemPath() + "'"), 0);
  auto link = QNTWebLinkFile::initWithFileURL(file(u"python.qntweblink"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->URL(), url(u"https://example.com/caf%C3%A9?q=1"));
  EXPECT_EQ(link->title(), u"Caf\u00e9 \U0001F600");
  EXPECT_EQ(link->shortDescription(), u"About it");
  EXPECT_EQ(link->siteName(), u"Example");
  EXPECT_EQ(link->byline(), u"Someone");
  EXPECT_EQ(link->datePublished(), platform::Date{700000000});
  EXPECT_EQ(link->iconData(), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(link->imageData(), (std::vector<std::uint8_t>{9}));
  EXPECT_EQ(link->imageAltText(), u"Alt");
  EXPECT_EQ(link->webArchiveData(), (std::vector<std::uint8_t>{}));
  EXPECT_TRUE(link->hasVideoURL());

  auto webloc = QNTWebLinkFile::initWithFileURL(file(u"python.webloc"));
  ASSERT_TRUE(webloc);
  EXPECT_EQ(webloc->URL(), url(u"https://example.org/"));
  EXPECT_TRUE(webloc->hasEmptyTitle());
  EXPECT_FALSE(webloc->hasVideoURL());
}

TEST_F(WebLinkInteropTest, OurFilesLoadInPlistlibWithTheirKeysAndTypes) {
  ASSERT_TRUE(fullLink().writeToURL(file(u"ours.qntweblink")));
  ASSERT_TRUE(
      fullLink().writeToURL(file(u"ours.webloc"), QNTWebLinkFile::internetLocationFileType()));
  EXPECT_EQ(runScript("check '" + file(u"ours.qntweblink").fileSystemPath() + "' '" +
                      file(u"ours.webloc").fileSystemPath() + "'"),
            0);
}

}  // namespace
}  // namespace zv::weblink

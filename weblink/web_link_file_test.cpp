#include "weblink/web_link_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/files.h"
#include "platform/property_list_serialization.h"
#include "platform/unicode.h"
#include "testsupport/file_contents.h"
#include "testsupport/result_matchers.h"
#include "testsupport/temporary_folder.h"

namespace zv::weblink {
namespace {

using platform::PropertyList;
using platform::PropertyListFormat;
using platform::URL;
using testing::HasSubstr;
using testsupport::IsError;
using testsupport::IsOk;

URL url(std::u16string_view text) {
  return *URL::fromStringAllowingRelative(text);
}

std::vector<std::uint8_t> bytesOf(const PropertyList& value, PropertyListFormat format) {
  return *platform::writePropertyList(value, format);
}

PropertyList::Dictionary writtenDictionary(
    const QNTWebLinkFile& link, PropertyListFormat expectedFormat = PropertyListFormat::kBinary,
    const platform::ContentType& type = QNTWebLinkFile::fileType()) {
  auto bytes = link.webLinkDataForType(type);
  EXPECT_TRUE(bytes);
  PropertyListFormat format{};
  auto value = platform::readPropertyList(*bytes, &format);
  EXPECT_TRUE(value);
  EXPECT_EQ(format, expectedFormat);
  return *value->asDictionary();
}

// The keys in file order, separated by spaces.
std::u16string keysOf(const PropertyList::Dictionary& dictionary) {
  std::u16string keys;
  for (const auto& entry : dictionary) {
    keys += (keys.empty() ? u"" : u" ") + entry.key;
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
  richtext::MutableAttributedString article(u"Body text with a link.");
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

TEST(WebLinkFormatTest, EachTypeWritesItsKeysInOrder) {
  QNTWebLinkFile onlyURL;
  onlyURL.setURL(url(u"https://www.example.org/page"));
  struct Case {
    const char* name;
    QNTWebLinkFile link;
    platform::ContentType type;
    PropertyListFormat format;
    std::u16string keys;
  };
  const std::vector<Case> cases = {
      {"only a URL", onlyURL, QNTWebLinkFile::fileType(), PropertyListFormat::kBinary,
       u"URL Title HasVideoURL"},
      {"every property", fullLink(), QNTWebLinkFile::fileType(), PropertyListFormat::kBinary,
       u"URL Title Description ArticleText SiteName Byline DatePublished Icon Image ImageAltText "
       u"WebArchive HasVideoURL"},
      {"webloc", fullLink(), QNTWebLinkFile::internetLocationFileType(), PropertyListFormat::kXml,
       u"URL"},
      {"any other type", fullLink(), platform::ContentType::plainText(), PropertyListFormat::kXml,
       u"URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keysOf(writtenDictionary(c.link, c.format, c.type)), c.keys);
  }
  QNTWebLinkFile emptyArticle = fullLink();
  emptyArticle.setArticleText(richtext::AttributedString());
  EXPECT_FALSE(writtenDictionary(emptyArticle).contains(u"ArticleText"));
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
      {"no title falls back to the host", std::nullopt, std::nullopt, u"host.example",
       std::nullopt},
      {"blank title falls back to the host", u" \r\n ", std::nullopt, u"host.example",
       std::nullopt},
      {"empty strings", u"", u"", u"host.example", std::nullopt},
      {"unpaired surrogate is replaced, not fatal", std::u16string(u"a\xD800") + u"b", std::nullopt,
       u"a\uFFFDb", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNTWebLinkFile link;
    link.setURL(url(u"http://host.example/x"));
    link.setTitle(c.title);
    link.setShortDescription(c.description);
    const PropertyList::Dictionary written = writtenDictionary(link);
    const PropertyList* title = written.find(u"Title");
    const PropertyList* description = written.find(u"Description");
    EXPECT_EQ(title ? std::optional(*title->asString()) : std::nullopt, c.writtenTitle);
    EXPECT_EQ(description ? std::optional(*description->asString()) : std::nullopt,
              c.writtenDescription);
  }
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

TEST(WebLinkReadTest, ReadsEitherShapeInEitherEncoding) {
  PropertyList::Dictionary full = writtenDictionary(fullLink());
  // XML dates keep whole seconds.
  full.set(u"DatePublished", platform::Date{730000000});
  QNTWebLinkFile wholeSeconds = fullLink();
  wholeSeconds.setDatePublished(platform::Date{730000000});
  PropertyList::Dictionary webloc;
  webloc.set(u"URL", u"https://example.com/articles/1?ref=feed");
  // Every other property follows the file; the article text changes only when the file has one.
  QNTWebLinkFile onlyURL;
  onlyURL.setURL(fullLink().URL());
  onlyURL.setArticleText(fullLink().articleText());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    QNTWebLinkFile expected;
    bool hasEmptyTitle;
  };
  const std::vector<Case> cases = {
      {"web link as written", *fullLink().webLinkDataForType(QNTWebLinkFile::fileType()),
       fullLink(), false},
      {"web link in XML", bytesOf(PropertyList(full), PropertyListFormat::kXml), wholeSeconds,
       false},
      {"webloc as written",
       *fullLink().webLinkDataForType(QNTWebLinkFile::internetLocationFileType()), onlyURL, true},
      {"webloc in binary", bytesOf(PropertyList(webloc), PropertyListFormat::kBinary), onlyURL,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNTWebLinkFile read = fullLink();
    ASSERT_TRUE(read.readFromData(c.bytes));
    expectSameStoredProperties(read, c.expected);
    EXPECT_EQ(read.hasEmptyTitle(), c.hasEmptyTitle);
  }
}

TEST(WebLinkReadTest, FailuresLeaveTheLinkUnchanged) {
  PropertyList::Dictionary withoutURL;
  withoutURL.set(u"Title", u"No link here");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::u16string domain;
    std::int64_t code;
    std::string description = "";
  };
  const std::vector<Case> cases = {
      {"array root", bytesOf(PropertyList(PropertyList::Array{u"URL"}), PropertyListFormat::kXml),
       QNTWebLinkFileErrorDomain, 10002, "The file is not a valid webloc file."},
      {"dictionary without URL", bytesOf(PropertyList(withoutURL), PropertyListFormat::kBinary),
       QNTWebLinkFileErrorDomain, 10001, "No URL."},
      {"not a property list",
       {'[', 'I', 'n', 't', 'e', 'r', 'n', 'e', 't', ']'},
       platform::kPlatformErrorDomain,
       static_cast<std::int64_t>(platform::PlatformErrorCode::kPropertyListReadCorrupt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNTWebLinkFile link = fullLink();
    platform::Error error;
    EXPECT_FALSE(link.readFromData(c.bytes, &error));
    EXPECT_THAT(error, IsError(c.domain, c.code, HasSubstr(c.description)));
    expectSameStoredProperties(link, fullLink());
  }
}

// A URL that does not parse at all reads as absent (next test).
TEST(WebLinkReadTest, URLsWithoutASchemeAreKeptAsTheyStand) {
  const std::pair<std::u16string, std::optional<std::u16string>> cases[] = {
      {u"www.example.com/page", std::nullopt},
      {u"//example.com/a", u"example.com"},
  };
  for (const auto& [text, title] : cases) {
    SCOPED_TRACE(platform::toUtf8(text));
    PropertyList::Dictionary webloc;
    webloc.set(u"URL", text);
    QNTWebLinkFile link;
    ASSERT_TRUE(link.readFromData(bytesOf(PropertyList(webloc), PropertyListFormat::kXml)));
    ASSERT_TRUE(link.URL().has_value());
    EXPECT_EQ(link.title(), title);
    const PropertyList::Dictionary written = writtenDictionary(link);
    EXPECT_EQ(*written.find(u"URL")->asString(), text);
    EXPECT_EQ(written.find(u"Title") != nullptr, title.has_value());
  }
}

TEST(WebLinkReadTest, ValuesOfUnexpectedTypesReadAsAbsent) {
  const std::pair<std::u16string, PropertyList> cases[] = {
      {u"URL", PropertyList(42)},
      {u"URL", PropertyList(u"1http://not a url at all")},
      {u"Title", PropertyList(PropertyList::Array{u"x"})},
      {u"Description", PropertyList(3.5)},
      {u"SiteName", PropertyList(true)},
      {u"Byline", PropertyList(PropertyList::Data{1})},
      {u"DatePublished", PropertyList(u"2024-01-01")},
      {u"Icon", PropertyList(u"icon")},
      {u"Image", PropertyList(PropertyList::Dictionary{})},
      {u"ImageAltText", PropertyList(7)},
      {u"WebArchive", PropertyList(false)},
      {u"HasVideoURL", PropertyList(u"yes")},
      {u"ArticleText", PropertyList(u"plain text, not an archive")},
      {u"ArticleText", PropertyList(PropertyList::Data{'b', 'p', 'l', 'i', 's', 't'})},
  };
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(platform::toUtf8(key));
    PropertyList::Dictionary dictionary = writtenDictionary(fullLink());
    dictionary.set(key, value);
    QNTWebLinkFile link = fullLink();
    ASSERT_TRUE(link.readFromData(bytesOf(PropertyList(dictionary), PropertyListFormat::kBinary)));
    EXPECT_EQ(link.URL().has_value(), key != u"URL");
    EXPECT_EQ(link.hasEmptyTitle(), key == u"Title");
    EXPECT_EQ(link.shortDescription().has_value(), key != u"Description");
    EXPECT_EQ(link.siteName().has_value(), key != u"SiteName");
    EXPECT_EQ(link.byline().has_value(), key != u"Byline");
    EXPECT_EQ(link.datePublished().has_value(), key != u"DatePublished");
    EXPECT_EQ(link.iconData().has_value(), key != u"Icon");
    EXPECT_EQ(link.imageData().has_value(), key != u"Image");
    EXPECT_EQ(link.imageAltText().has_value(), key != u"ImageAltText");
    EXPECT_EQ(link.webArchiveData().has_value(), key != u"WebArchive");
    EXPECT_EQ(link.hasVideoURL(), key != u"HasVideoURL");
    EXPECT_EQ(link.articleText().has_value(), key != u"ArticleText");
  }
}

// Whether a link can be made from the URL, the file name it suggests and the summary it shows.
TEST(WebLinkOperationsTest, URLsDecideWhetherANameAndASummaryFollow) {
  const std::u16string untitled = u"Untitled Web Link.qntweblink";
  const std::tuple<std::optional<std::u16string>, bool, std::u16string, std::u16string> cases[] = {
      {u"http://example.com", true, u"example.com.qntweblink", u"example.com"},
      {u"https://example.com/a/b?x=1", true, u"example.com.qntweblink", u"example.com/a/b"},
      {u"https://example.com/", true, u"example.com.qntweblink", u"example.com"},
      {u"httpx://example.com", true, u"example.com.qntweblink", u"example.com"},
      {u"https://user:secret@example.com/a#part", true, u"example.com.qntweblink",
       u"example.com/a#part"},
      {u"https://example.com/a?q=1#part", true, u"example.com.qntweblink", u"example.com/a"},
      {u"https://example.com:8080/", true, u"example.com.qntweblink", u"example.com:8080/"},
      {u"http://[::1]:8080/", true, u"--1.qntweblink", u"[::1]:8080/"},
      {u"mailto:someone@example.com", false, untitled, u"mailto:someone@example.com"},
      {u"file:///Users/someone/file.txt", false, untitled, u"/Users/someone/file.txt"},
      {u"www.example.com/page?q=1", false, untitled, u"www.example.com/page?q=1"},
      {u"//example.com/a?q=1", false, u"example.com.qntweblink", u"example.com/a"},
      {u"/", false, untitled, u""},
      {std::nullopt, false, u"", u""},
  };
  for (const auto& [text, canInit, suggestedName, summary] : cases) {
    SCOPED_TRACE(text ? platform::toUtf8(*text) : "absent");
    EXPECT_EQ(QNTWebLinkFile::canInitWithURL(text ? url(*text) : std::optional<URL>()), canInit);
    if (!text) {
      continue;
    }
    EXPECT_EQ(QNTWebLinkFile::suggestedNameForURL(url(*text)), suggestedName);
    EXPECT_EQ(QNTWebLinkFile::summaryStringForURL(url(*text)), summary);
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

class WebLinkFileTest : public testsupport::TemporaryFolderTest {
 protected:
  std::vector<URL> contents() const { return *platform::contentsOfDirectoryAtURL(folder_.url()); }
  bool extendedAttributesWork() const {
    const URL probe = at(u"probe");
    // Probes: whether the flag reads back set is the whole answer.
    platform::writeFileAtURL(probe, std::vector<std::uint8_t>{1}, platform::WriteMode::kCreateNew)
        .ignoreError();
    platform::setHasHiddenExtensionAtURL(probe, true).ignoreError();
    auto hidden = platform::hasHiddenExtensionAtURL(probe);
    const bool works = hidden && *hidden;
    platform::removeItemAtURL(probe).ignoreError();
    return works;
  }
};

TEST_F(WebLinkFileTest, WrittenFilesReadBackThroughEveryEntryPoint) {
  const URL target = at(u"Article.qntweblink");
  ASSERT_TRUE(fullLink().writeToURL(target));
  auto read = QNTWebLinkFile::initWithFileURL(target);
  ASSERT_TRUE(read);
  expectSameStoredProperties(*read, fullLink());
  EXPECT_EQ(QNTWebLinkFile::URLFromWebLinkFileAtURL(target), fullLink().URL());
  EXPECT_EQ(contents(), std::vector<URL>{target}) << "no temporary file is left behind";
}

TEST_F(WebLinkFileTest, CreatingNeverReplacesAFile) {
  // Planted links and leftovers are the atomic writer's to refuse (FilesTest); here: the mode
  // reaches it.
  const URL victim = at(u"victim");
  const std::vector<std::uint8_t> original = {'k', 'e', 'e', 'p'};
  ASSERT_THAT(platform::writeFileAtURL(victim, original, platform::WriteMode::kCreateNew), IsOk());
  platform::Error error;
  EXPECT_FALSE(fullLink().writeToURL(victim, &error, WebLinkWriteMode::kCreateNew));
  EXPECT_TRUE(platform::isFileError(error, platform::FileErrorCode::kFileExists));
  EXPECT_EQ(testsupport::readFileBytes(victim), original);
}

TEST_F(WebLinkFileTest, NewFilesTakeTheirModeAndHideTheExtensionReplacedOnesKeepTheirs) {
  if (!extendedAttributesWork()) {
    GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
  }
  const URL target = at(u"Kept.qntweblink");
  QNTWebLinkFile old;
  old.setURL(url(u"https://old.example/"));
  ASSERT_TRUE(old.writeToURL(target, nullptr, WebLinkWriteMode::kCreateNew, 0600));
  struct stat status {};
  ASSERT_EQ(::stat(target.fileSystemPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_TRUE(platform::hasHiddenExtensionAtURL(target).value());

  // Its mode and dates the atomic writer keeps (FilesTest); the shown extension is ours to keep.
  ASSERT_THAT(platform::setHasHiddenExtensionAtURL(target, false), IsOk());
  ASSERT_TRUE(fullLink().writeToURL(target));
  EXPECT_EQ(QNTWebLinkFile::URLFromWebLinkFileAtURL(target), fullLink().URL());
  EXPECT_FALSE(platform::hasHiddenExtensionAtURL(target).value());
  EXPECT_EQ(contents(), std::vector<URL>{target}) << "no temporary file is left behind";
}

TEST_F(WebLinkFileTest, MissingFileOrURLFailsWithItsErrorAndCreatesNoFile) {
  platform::Error error;
  EXPECT_FALSE(QNTWebLinkFile::initWithFileURL(at(u"missing.qntweblink"), &error));
  EXPECT_TRUE(platform::isFileError(error, platform::FileErrorCode::kFileNotFound));
  EXPECT_FALSE(QNTWebLinkFile::URLFromWebLinkFileAtURL(at(u"missing.qntweblink")));
  QNTWebLinkFile link;
  link.setTitle(u"No URL");
  EXPECT_FALSE(link.writeToURL(at(u"Nothing.qntweblink"), &error));
  EXPECT_EQ(error, (platform::Error{QNTWebLinkFileErrorDomain, 10001, u"No URL."}));
  EXPECT_TRUE(contents().empty());
}

// Python's plistlib, an independent implementation, on both sides of the file format.
class WebLinkInteropTest : public WebLinkFileTest {
 protected:
  void SetUp() override {
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3 with plistlib is not installed; interoperability is unchecked";
    }
  }
  int runScript(const std::string& arguments) const {
    const std::string command = std::string("python3 '") + ZV_SOURCE_DIR +
                                "/weblink/testdata/web_link_interop.py' " + arguments;
    return std::system(command.c_str());
  }
};

TEST_F(WebLinkInteropTest, FilesWrittenByPlistlibRead) {
  ASSERT_EQ(runScript("write '" + folder_.path().string() + "'"), 0);
  auto link = QNTWebLinkFile::initWithFileURL(at(u"python.qntweblink"));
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

  auto webloc = QNTWebLinkFile::initWithFileURL(at(u"python.webloc"));
  ASSERT_TRUE(webloc);
  EXPECT_EQ(webloc->URL(), url(u"https://example.org/"));
  EXPECT_TRUE(webloc->hasEmptyTitle());
  EXPECT_FALSE(webloc->hasVideoURL());
}

TEST_F(WebLinkInteropTest, OurFilesLoadInPlistlibWithTheirKeysAndTypes) {
  ASSERT_TRUE(fullLink().writeToURL(at(u"ours.qntweblink")));
  ASSERT_TRUE(
      fullLink().writeToURL(at(u"ours.webloc"), QNTWebLinkFile::internetLocationFileType()));
  EXPECT_EQ(runScript("check '" + at(u"ours.qntweblink").fileSystemPath() + "' '" +
                      at(u"ours.webloc").fileSystemPath() + "'"),
            0);
}

}  // namespace
}  // namespace zv::weblink

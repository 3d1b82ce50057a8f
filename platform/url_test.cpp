#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/unicode.h"

namespace zv::platform {
namespace {

TEST(FileURL, EncodesWhatWouldChangeTheMeaning) {
  struct Case {
    std::u16string path;
    bool isDirectory;
    std::u16string absolute;
  };
  const Case cases[] = {
      {u"/tmp/a b#c?d%e", false, u"file:///tmp/a%20b%23c%3Fd%25e"},
      {u"/tmp/folder", true, u"file:///tmp/folder/"},
      {u"/tmp/folder/", false, u"file:///tmp/folder/"},
      {u"//tmp///x", false, u"file:///tmp/x"},
      {u"/", false, u"file:///"},
      {u"/caf\u00e9", false, u"file:///caf%C3%A9"},
      {u"/%41 not an escape", false, u"file:///%2541%20not%20an%20escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.path));
    EXPECT_EQ(URL::fileURLWithPath(c.path, c.isDirectory).absoluteString(), c.absolute);
  }
}

TEST(FileURL, PathOperations) {
  URL file = URL::fileURLWithPath(u"/Users/me/Report 1.2.pdf");
  // The extension rules are the file-name extension test's; these are the other operations.
  EXPECT_EQ(file.lastPathComponent(), u"Report 1.2.pdf");
  EXPECT_EQ(file.deletingLastPathComponent().absoluteString(), u"file:///Users/me/");
  EXPECT_TRUE(file.deletingLastPathComponent().hasDirectoryPath());
  EXPECT_EQ(file.appendingPathExtension(u"zip").lastPathComponent(), u"Report 1.2.pdf.zip");
  EXPECT_EQ(URL::fileURLWithPath(u"/").lastPathComponent(), u"/");

  URL folder = URL::fileURLWithPath(u"/tmp", true);
  URL child = folder.appendingPathComponent(u"Zelvar", true).appendingPathComponent(u"a#1.txt");
  EXPECT_EQ(child.absoluteString(), u"file:///tmp/Zelvar/a%231.txt");
  EXPECT_EQ(child.fileSystemPath(), "/tmp/Zelvar/a#1.txt");
  EXPECT_EQ(child.pathComponents(),
            (std::vector<std::u16string>{u"/", u"tmp", u"Zelvar", u"a#1.txt"}));
  // A name with a NUL never yields the folder itself.
  URL withNUL = folder.appendingPathComponent(std::u16string(u"a\0b", 3));
  EXPECT_NE(withNUL, folder);
  EXPECT_EQ(withNUL.deletingLastPathComponent(), folder);
}

TEST(FileURL, PathsNeedNotBeUtf8OrAbsolute) {
  std::string bytes = "/tmp/\xff\xfe name";
  URL url = URL::fileURLWithFileSystemPath(bytes);
  EXPECT_EQ(url.fileSystemPath(), bytes);
  EXPECT_EQ(URL::fromString(url.absoluteString())->fileSystemPath(), bytes);
  // A relative path is anchored at the working directory.
  URL relative = URL::fileURLWithPath(u"relative/name");
  EXPECT_TRUE(relative.path().starts_with(u"/"));
  EXPECT_TRUE(relative.path().ends_with(u"/relative/name"));
}

TEST(URLParsing, RelativeReferencesParseAsTheyStandWhenAllowed) {
  struct Case {
    std::u16string text;
    std::optional<std::u16string> absolute;  // nothing: refused
    std::optional<std::u16string> host;
  };
  const Case cases[] = {
      {u"www.example.com/page", u"www.example.com/page", std::nullopt},
      {u"/path", u"/path", std::nullopt},
      {u"?q=1", u"?q=1", std::nullopt},
      {u"#frag", u"#frag", std::nullopt},
      {u"//example.com/a", u"//example.com/a", u"example.com"},
      {u"//[::1]/a", u"//[::1]/a", u"::1"},
      {u"www.example.com/my page", u"www.example.com/my%20page", std::nullopt},
      {u"%zz", u"%25zz", std::nullopt},
      // A link inside the query opens no authority: its brackets are text.
      {u"/a?u=http://x[1]", u"/a?u=http://x%5B1%5D", std::nullopt},
      {u"https://Example.com/", u"https://Example.com/", u"Example.com"},
      {u"", std::nullopt, std::nullopt},
      {u"1http://example.com", std::nullopt, std::nullopt},
      {u":page", std::nullopt, std::nullopt},
      {u"http://[::1", std::nullopt, std::nullopt},
      {u"http://example.com:port/", std::nullopt, std::nullopt},
      {u"http://a@b@c/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.text));
    std::optional<URL> url = URL::fromStringAllowingRelative(c.text);
    ASSERT_EQ(url.has_value(), c.absolute.has_value());
    if (!url) {
      continue;
    }
    EXPECT_EQ(url->absoluteString(), *c.absolute);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_FALSE(url->isFileURL());
    EXPECT_EQ(URL::fromStringAllowingRelative(url->absoluteString()), url) << "reads back";
  }
}

TEST(URLParsing, EncodesWhatCannotStandInAURLAndRefusesWhatIsNoAbsoluteURL) {
  const std::pair<std::u16string, std::optional<std::u16string>> cases[] = {
      {u"https://example.com/a b", u"https://example.com/a%20b"},
      {u"https://de.example.org/K\u00e4se", u"https://de.example.org/K%C3%A4se"},
      {u"https://example.com/100%", u"https://example.com/100%25"},
      {u"https://example.com/ok%20already", u"https://example.com/ok%20already"},
      // Real bookmarks hold brackets, a second "#" and tabs; each is text, not structure.
      {u"https://example.com/a[1]?x[]=2", u"https://example.com/a%5B1%5D?x%5B%5D=2"},
      {u"https://example.com/?q=a#b#c", u"https://example.com/?q=a#b%23c"},
      {u"https://example.com/a\tb", u"https://example.com/a%09b"},
      {u"http://[::1]:8080/x", u"http://[::1]:8080/x"},
      // Refused; texts that no parse accepts are in the table of relative references above.
      {u"relative/path", std::nullopt},
      {u"//host/path", std::nullopt},
      {u"file:///tmp/a%00b", std::nullopt},
  };
  for (const auto& [text, absolute] : cases) {
    SCOPED_TRACE(toUtf8(text));
    std::optional<URL> url = URL::fromString(text);
    EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, absolute);
  }
}

TEST(URLParsing, SplitsWebURLsIntoComponents) {
  std::optional<URL> url =
      URL::fromString(u"https://user:p%40ss@Example.com:8443/a/b%20c/?x=1&y#frag%20ment");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), u"https");
  EXPECT_EQ(url->host(), u"Example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->user(), u"user");
  EXPECT_EQ(url->password(), u"p@ss");
  EXPECT_EQ(url->path(), u"/a/b c");
  EXPECT_EQ(url->percentEncodedPath(), u"/a/b%20c/");
  EXPECT_TRUE(url->hasDirectoryPath());
  EXPECT_EQ(url->query(), u"x=1&y");
  EXPECT_EQ(url->fragment(), u"frag%20ment");
  EXPECT_FALSE(url->isFileURL());

  std::optional<URL> ipv6 = URL::fromString(u"http://[::1]:80");
  ASSERT_TRUE(ipv6.has_value());
  EXPECT_EQ(ipv6->host(), u"::1");
  EXPECT_EQ(ipv6->path(), u"");

  std::optional<URL> mail = URL::fromString(u"mailto:someone@example.com");
  ASSERT_TRUE(mail.has_value());
  EXPECT_FALSE(mail->host().has_value());
  EXPECT_EQ(mail->path(), u"someone@example.com");
}

TEST(URLParsing, AppendingToAWebURLKeepsQueryAndFragment) {
  URL url = *URL::fromString(u"https://example.com?q=1#top");
  EXPECT_EQ(url.appendingPathComponent(u"a b").absoluteString(),
            u"https://example.com/a%20b?q=1#top");
}

TEST(URLComponents, QueryItemsDistinguishMissingAndEmptyValues) {
  const std::pair<std::u16string, std::vector<URLQueryItem>> cases[] = {
      {u"about:reader?id=7&url=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1",
       {{u"id", u"7"}, {u"url", u"https://example.com/a?b=1"}}},
      {u"http://h/?flag&empty=&a=b=c", {{u"flag", {}}, {u"empty", u""}, {u"a", u"b=c"}}},
      {u"http://h/?", {}},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(toUtf8(url));
    auto items = URLComponents::fromString(url)->queryItems();
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(*items, expected);
  }
  EXPECT_FALSE(URLComponents::fromString(u"http://h/")->queryItems().has_value());
}

TEST(URLComponents, ChangingTheSchemeKeepsEverythingElse) {
  std::u16string original = u"safari-reader://example.com/a%20b?x=%26#:~:text=start,end";
  auto components = URLComponents::fromString(original);
  ASSERT_TRUE(components.has_value());
  EXPECT_EQ(components->percentEncodedFragment(), u":~:text=start,end");
  components->setScheme(u"http");
  EXPECT_EQ(components->url()->absoluteString(),
            u"http://example.com/a%20b?x=%26#:~:text=start,end");
}

TEST(URLComponents, RefusesCompositionsThatWouldReadAsAnotherURL) {
  URLComponents pathLikeAuthority;
  pathLikeAuthority.setScheme(u"file");
  pathLikeAuthority.setPath(u"//evil.example/x");
  EXPECT_FALSE(pathLikeAuthority.url().has_value());

  URLComponents noScheme;
  noScheme.setHost(u"example.com");
  EXPECT_FALSE(noScheme.url().has_value());

  URLComponents relativePathWithHost;
  relativePathWithHost.setScheme(u"http");
  relativePathWithHost.setHost(u"example.com");
  relativePathWithHost.setPath(u"no-slash");
  EXPECT_FALSE(relativePathWithHost.url().has_value());
}

TEST(URLTest, DerivedURLsReadBackAsThemselves) {
  const char16_t* bases[] = {u"file:///Users/a%20b/Zelvar/", u"https://[::1]:8080/p?q=1#f",
                             u"mailto:someone@example.org", u"file:///"};
  const std::u16string components[] = {u"a b",        u"100% sure", u"?#[]",
                                       u"..",         u"/lead",     u"a:b@c",
                                       u"日本語.txt", u"",          std::u16string(u"a\0b", 3)};
  for (const char16_t* base : bases) {
    auto url = URL::fromString(base);
    ASSERT_TRUE(url) << toUtf8(base);
    for (const std::u16string& component : components) {
      for (const URL& derived :
           {url->appendingPathComponent(component), url->appendingPathComponent(component, true),
            url->appendingPathExtension(component), url->deletingLastPathComponent()}) {
        auto again = URL::fromString(derived.absoluteString());
        ASSERT_TRUE(again) << toUtf8(derived.absoluteString());
        EXPECT_EQ(*again, derived) << toUtf8(derived.absoluteString());
      }
    }
  }
}

TEST(PercentDecoding, DecodesEveryEscapeOrRefusesTheText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string encoded;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"no escapes", "plain text+more", "plain text+more"},
      {"escapes of either case", "%41%2f%2F%7e", "A//~"},
      {"escape at the very end", "a%41", "aA"},
      {"UTF-8 bytes", "caf%C3%A9", "caf\xC3\xA9"},
      {"bytes that are no UTF-8", "%FF%fe", "\xFF\xFE"},
      {"escaped NUL is kept", "a%00b", "a\0b"s},
      {"escaped percent sign is not decoded again", "%2541", "%41"},
      {"lone percent sign", "100%", std::nullopt},
      {"one hex digit at the end", "a%4", std::nullopt},
      {"second character no hex digit", "%4g", std::nullopt},
      {"first character no hex digit", "%g4", std::nullopt},
      {"percent sign before an escape", "%%41", std::nullopt},
      {"non-ASCII after the percent sign", "%\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percentDecodedBytes(c.encoded), c.bytes);
  }
}

}  // namespace
}  // namespace zv::platform

// The pure parts of the update check: version comparison, the decision over
// a feed, the request's address and body, the download link, and a
// fixed-seed mutation run of the decision (the fuzz target's check over
// 10,000 mutated feeds).
#include <gtest/gtest.h>

#include <QByteArray>
#include <climits>
#include <random>
#include <string>

#include "tests/fuzz/fuzz_checks.h"
#include "tests/ui/dialogs/update/update_feed_samples.h"
#include "ui/dialogs/update/update_feed.h"
#include "ui/dialogs/update/update_link.h"
#include "ui/dialogs/update/update_request.h"

namespace {

TEST(CompareVersions, DifferenceOfTheFirstDifferingPartOrAnError) {
  const struct {
    const char* a;
    const char* b;
    int result;
    bool error;
  } cases[] = {
      {"4.8.5", "4.8.10", -5, false},  // 5 - 10: the second is newer
      {"4.8.5", "4.8.5", 0, false},
      {"4.8.5", "4.9.0", -1, false},
      {"5.0.0", "4.9.9", 1, false},
      {"4.8.5", "4.9", 0, true},       // three parts against two
      {"4.8.5", "4.x.1", 0, true},     // not a number
      {"4.8.5", "4.8.5x", 0, true},
      {"4..5", "4..5", 0, true},       // an empty part
      {"", "", 0, true},
      {"5.0.x", "4.9.1", 1, false},    // parts after the first difference are not looked at
      {"2147483647", "-2147483648", INT_MAX, false},  // limited, not overflowed
      {"-2147483648", "2147483647", INT_MIN, false},
      {"4.8.99999999999", "4.8.1", 0, true},  // beyond the int range
  };
  for (const auto& c : cases) {
    bool error = !c.error;
    EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b), error), c.result) << c.a << " " << c.b;
    EXPECT_EQ(error, c.error) << c.a << " " << c.b;
  }
}

TEST(UpdateFeed, SamplesDecideAsExpected) {
  for (const updatefeeds::Sample& sample : updatefeeds::samples()) {
    SCOPED_TRACE(sample.name);
    const UpdateFeedDecision d = decideUpdateFeed(QByteArray::fromStdString(sample.feed));
    switch (sample.expected) {
      case updatefeeds::newVersion:
        ASSERT_EQ(d.outcome, UpdateFeedDecision::newVersion);
        EXPECT_EQ(d.version, QString::fromUtf8(sample.version));
        EXPECT_EQ(d.downloadUrl, QString::fromUtf8(sample.link));
        EXPECT_EQ(d.releaseNotesVersion, QString::fromUtf8(sample.notesVersion));
        EXPECT_EQ(d.releaseNotes, QString::fromUtf8(sample.notes));
        break;
      case updatefeeds::upToDate:
        EXPECT_EQ(d.outcome, UpdateFeedDecision::upToDate);
        break;
      case updatefeeds::serverError:
        EXPECT_EQ(d.outcome, UpdateFeedDecision::serverError);
        break;
      case updatefeeds::anyOutcome:
        break;
    }
    EXPECT_EQ(fuzzcheck::updateFeed(reinterpret_cast<const uint8_t*>(sample.feed.data()), sample.feed.size()), "");
  }
}

// Details of the element rules the samples leave out.
TEST(UpdateFeed, ElementRules) {
  using updatefeeds::enclosure;
  using updatefeeds::feedOf;
  using updatefeeds::item;
  const auto decide = [](const std::string& feed) { return decideUpdateFeed(QByteArray::fromStdString(feed)); };
  const std::string enc = enclosure("url=\"https://a.example/x.pkg\" version=\"4.9.0\"");
  // The link is case-sensitive about its scheme.
  EXPECT_EQ(decide(feedOf(item("HTTPS://a.example/", enc, ""))).outcome, UpdateFeedDecision::serverError);
  // A release-notes version survives into the next item; its text does not.
  const UpdateFeedDecision kept =
      decide(feedOf("<releaseNotes version=\"77\">outside</releaseNotes>" + item("https://a.example/", enc, "")));
  EXPECT_EQ(kept.releaseNotesVersion, QStringLiteral("77"));
  EXPECT_EQ(kept.releaseNotes, QString());
  // Text pieces of the link are trimmed and joined; other elements' text is ignored.
  const UpdateFeedDecision joined = decide(feedOf(
      "<item><link> https://a.example/<b>ignored</b></link>" + enc + "<title>t</title></item>"));
  EXPECT_EQ(joined.downloadUrl, QStringLiteral("https://a.example/"));
  // Only the first item decides, even when a later one would be newer.
  EXPECT_EQ(decide(feedOf(item("https://a.example/", enclosure("url=\"u\" version=\"4.8.5\""), "") +
                          item("https://a.example/", enc, "")))
                .outcome,
            UpdateFeedDecision::upToDate);
}

TEST(UpdateRequest, AddressAndBody) {
  qunsetenv("VV_UPDATE_HOST");
  EXPECT_TRUE(updateRequestUrl().host().endsWith(QLatin1String(".invalid")));
  EXPECT_EQ(updateRequestUrl().path(), QStringLiteral("/api/check-updates"));
  qputenv("VV_UPDATE_HOST", "http://127.0.0.1:8080/");
  EXPECT_EQ(updateRequestUrl().toString(), QStringLiteral("http://127.0.0.1:8080/api/check-updates"));
  for (const char* host : {"file:///etc", "ftp://a.example", "not an address", "http://"}) {
    qputenv("VV_UPDATE_HOST", host);
    EXPECT_FALSE(updateRequestUrl().isValid()) << host;
  }
  qunsetenv("VV_UPDATE_HOST");
  EXPECT_EQ(updateRequestBody(), QByteArray("VVUC\x00\x01\x00\x05" "4.8.5", 13));
}

TEST(DownloadLink, OnlyWebAddressesEscaped) {
  const QString color = QStringLiteral("#000080");
  const QString text = QStringLiteral("Download");
  EXPECT_EQ(downloadLinkHtml(QStringLiteral("https://a.example/d?x=1"), color, text),
            QStringLiteral("<a href=\"https://a.example/d?x=1\" style=\"color: #000080; \">Download</a>"));
  const QString crafted =
      downloadLinkHtml(QStringLiteral("http://a.example/\"><a href=\"file:///etc/passwd\">x</a><b a=\""), color, text);
  EXPECT_EQ(crafted.count(QLatin1Char('<')), 2) << crafted.toStdString();
  EXPECT_EQ(crafted.count(QLatin1Char('"')), 4) << crafted.toStdString();
  EXPECT_TRUE(crafted.startsWith(QLatin1String("<a href=\"http://a.example/%22%3E%3Ca%20href=%22file:")))
      << crafted.toStdString();
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://a.example/", "/relative", ""})
    EXPECT_EQ(downloadLinkHtml(QString::fromLatin1(address), color, text), QString()) << address;
}

// One mutation of a feed: a byte changed, bytes removed, a piece of feed
// syntax inserted, a run repeated, or the tail cut.
void mutate(std::string& feed, std::mt19937& random) {
  static const char* const pieces[] = {"<item>", "</item>", "<link>", "</link>", "http://", "https://",
                                       "<enclosure url=\"u\" version=\"", "\"/>", "<releaseNotes version=\"",
                                       "</releaseNotes>", "<![CDATA[", "]]>", "&amp;", "&#x0;", "&undefined;",
                                       "<!DOCTYPE r [<!ENTITY e \"eeee\">]>", "9.9.9", "4.8.", ".", "\xff\xfe"};
  const auto at = [&](size_t size) { return size ? size_t(random() % (size + 1)) : 0; };
  switch (random() % 5) {
    case 0:
      if (!feed.empty()) feed[at(feed.size() - 1)] = char(random() & 0xff);
      break;
    case 1: {
      const size_t from = at(feed.size());
      feed.erase(from, random() % 16);
      break;
    }
    case 2:
      feed.insert(at(feed.size()), pieces[random() % (sizeof pieces / sizeof *pieces)]);
      break;
    case 3: {
      const size_t from = at(feed.size());
      const std::string run = feed.substr(from, random() % 64);
      feed.insert(at(feed.size()), run);
      break;
    }
    default:
      feed.resize(at(feed.size()));
      break;
  }
}

TEST(UpdateFeed, TenThousandMutatedFeedsDecideSoundly) {
  std::mt19937 random(20250602u);
  const auto& samples = updatefeeds::samples();
  int decided[3] = {0, 0, 0};
  for (int i = 0; i < 10000; ++i) {
    std::string feed = samples[random() % samples.size()].feed;
    for (int n = 1 + int(random() % 4); n > 0; --n) mutate(feed, random);
    ASSERT_EQ(fuzzcheck::updateFeed(reinterpret_cast<const uint8_t*>(feed.data()), feed.size()), "") << "feed " << i
                                                                                                     << ": " << feed;
    ++decided[decideUpdateFeed(QByteArray::fromStdString(feed)).outcome];
  }
  // The mutations reach every outcome.
  for (int count : decided) EXPECT_GT(count, 100);
}

}  // namespace

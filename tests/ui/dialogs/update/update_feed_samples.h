/*
 * Builds RSS texts from small string helpers and pairs each with the outcome a reader of it should
 * reach. An enclosure goes into an item, items go into a feed, and the finished texts fill one
 * list that is built on first use and then shared by reference. The basic feed with a newer
 * version has its own function because one case uses it whole and another cuts it short. The
 * expected outcomes take 4.8.5 as the running version.
 */
#pragma once
// Update feeds as the update service could answer, with what each means: the
// cases of the decision and loopback tests and the seeds of the feed's fuzz
// target. Plain C++, so that the seed writer needs no Qt.
#include <string>
#include <vector>

namespace updatefeeds {

// A feed without a complete item counts as upToDate, while broken XML or an unusable item is
// serverError. With anyOutcome the result is left open.
enum Expected { upToDate, newVersion, serverError, anyOutcome };

// The list fills this by position, so the field order matters. The texts default to empty, which
// lets cases other than newVersion stop after the expected outcome.
struct Sample {
  const char* name;
  std::string feed;
  Expected expected;
  // For newVersion: the four stored texts.
  const char* version = "";
  // Comes from the item's link element, not from the enclosure's url, which names the package
  // file.
  const char* link = "";
  // The version attribute of the notes, kept as written ("490" beside "4.9.0"), and empty when the
  // attribute is missing.
  const char* notesVersion = "";
  // The notes after XML decoding: &lt;p&gt; in the feed is <p> here.
  const char* notes = "";
};

// One item of the service's feed.
inline std::string item(const std::string& link, const std::string& enclosure, const std::string& notes) {
  // The parts are pasted in unescaped, so a caller writes &amp; itself and can also pass faulty or
  // empty parts on purpose.
  return "    <item>\n      <title>Vorn Video</title>\n      <link>" + link + "</link>\n      " + enclosure +
         "\n      <pubDate>Mon, 02 Jun 2025 10:00:00 +0000</pubDate>\n      " + notes + "\n    </item>\n";
}

// Takes the raw attributes, so a case can leave out the url or the version.
inline std::string enclosure(const std::string& attributes) {
  return "<enclosure " + attributes + " length=\"48211968\" type=\"application/octet-stream\"/>";
}

// Accepts no item, one or several.
inline std::string feedOf(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n  <channel>\n"
         "    <title>Vorn Video updates</title>\n" +
         items + "  </channel>\n</rss>\n";
}

inline const std::string& newerFeed() {
  // The blanks around url and version are intended: the expected version is "4.9.0" without them,
  // so the reader has to trim.
  static const std::string feed = feedOf(
      item("https://www.vornvideo.example/download",
           enclosure("url=\" https://www.vornvideo.example/files/VornVideo-4.9.0.pkg \" version=\" 4.9.0 \""),
           "<releaseNotes version=\"490\"><![CDATA[<h3>Vorn Video 4.9.0</h3><p>Faster temporal filter. "
           "<a href=\"https://www.vornvideo.example/whatsnew\">Details</a></p>]]></releaseNotes>"));
  return feed;
}

// Some cases fix a rule. A first item with an ftp link fails the feed even though a good one
// follows. A blank version in a second enclosure does not replace the earlier 4.10.0, which is
// newer than 4.8.5 only when the parts are compared as numbers. A feed cut off inside its item is
// upToDate, but a mismatched closing tag is serverError.
inline const std::vector<Sample>& samples() {
  // Built once, on the first call, so the basic feed it copies is ready by then. In the entity
  // case &b; grows to ten times ten letters, 100 in all.
  static const std::vector<Sample> list = {
      {"newer", newerFeed(), newVersion, "4.9.0", "https://www.vornvideo.example/download", "490",
       "<h3>Vorn Video 4.9.0</h3><p>Faster temporal filter. <a "
       "href=\"https://www.vornvideo.example/whatsnew\">Details</a></p>"},
      {"same-version",
       feedOf(item("https://www.vornvideo.example/download",
                   enclosure("url=\"https://www.vornvideo.example/files/VornVideo-4.8.5.pkg\" version=\"4.8.5\""),
                   "<releaseNotes version=\"485\">Current release.</releaseNotes>")),
       upToDate},
      {"older",
       feedOf(item("http://www.vornvideo.example/download",
                   enclosure("url=\"http://www.vornvideo.example/files/old.pkg\" version=\"4.8.4\""), "")),
       upToDate},
      {"ftp-first-item",
       feedOf(item("ftp://files.vornvideo.example/VornVideo-5.0.0.pkg",
                   enclosure("url=\"ftp://files.vornvideo.example/VornVideo-5.0.0.pkg\" version=\"5.0.0\""),
                   "<releaseNotes version=\"500\">Five.</releaseNotes>") +
              item("https://www.vornvideo.example/download",
                   enclosure("url=\"https://www.vornvideo.example/files/VornVideo-5.0.0.pkg\" version=\"5.0.0\""),
                   "<releaseNotes version=\"500\">Five.</releaseNotes>")),
       serverError},
      {"enclosure-without-url",
       feedOf(item("https://www.vornvideo.example/download", enclosure("version=\"4.9.0\""),
                   "<releaseNotes version=\"490\">Notes.</releaseNotes>")),
       serverError},
      {"empty-version-after-earlier",
       feedOf(item("https://www.vornvideo.example/download",
                   enclosure("url=\"https://www.vornvideo.example/files/a.pkg\" version=\"4.10.0\"") + "\n      " +
                       enclosure("url=\"https://www.vornvideo.example/files/b.pkg\" version=\"  \""),
                   "<releaseNotes>Notes without a version.</releaseNotes>")),
       newVersion, "4.10.0", "https://www.vornvideo.example/download", "", "Notes without a version."},
      {"version-with-two-parts",
       feedOf(item("https://www.vornvideo.example/download",
                   enclosure("url=\"https://www.vornvideo.example/files/a.pkg\" version=\"4.9\""), "")),
       serverError},
      {"version-not-a-number",
       feedOf(item("https://www.vornvideo.example/download",
                   enclosure("url=\"https://www.vornvideo.example/files/a.pkg\" version=\"4.x.1\""), "")),
       serverError},
      {"escaped-notes-http-link",
       feedOf(item("http://www.vornvideo.example/download?from=4.8.5&amp;lang=en",
                   enclosure("url=\"http://www.vornvideo.example/files/VornVideo-5.1.0.pkg\" version=\"5.1.0\""),
                   "<releaseNotes version=\"510\">&lt;p&gt;Five point one&lt;/p&gt;</releaseNotes>")),
       newVersion, "5.1.0", "http://www.vornvideo.example/download?from=4.8.5&lang=en", "510",
       "<p>Five point one</p>"},
      {"malformed", "<?xml version=\"1.0\"?>\n<rss><channel><item><link>https://a.example/</title></item></rss>",
       serverError},
      {"empty", "", upToDate},
      {"truncated", newerFeed().substr(0, newerFeed().find("<pubDate>")), upToDate},
      {"no-item", feedOf(""), upToDate},
      {"not-a-feed", "<html><body><h1>Service moved</h1></body></html>", upToDate},
      {"internal-entities",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE rss [<!ENTITY site \"https://www.vornvideo.example\">"
       "<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n<rss><channel>" +
           item("&site;/download", enclosure("url=\"&site;/files/x.pkg\" version=\"4.9.2\""),
                "<releaseNotes version=\"492\">&b;</releaseNotes>") +
           "</channel></rss>",
       anyOutcome},
  };
  return list;
}

}  // namespace updatefeeds

#include "explorer/HtmlLinkExtractor.h"

#include "explorer/HttpFileLister.h"
#include "explorer/ListEntry.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

struct PageCase {
    const char* Label;
    std::string Page;
    const char* HeaderCharset;
    const char* PageUrl;
    std::vector<std::string> Expected;
};

TEST(HtmlLinkExtractor, ResolvesTheLinksOfSmallPages) {
    const std::vector<PageCase> cases = {
        {"relative, absolute and root-relative",
         R"P(<a href="a.zip">a</a> <A HREF='sub/b.zip'>b</A> <a href=/top.iso>t</a>
            <a href="http://other.example/x.bin">x</a> <a href="../up.txt">u</a>)P",
         "",
         "http://h.example/pub/dir/index.html",
         {"http://h.example/pub/dir/a.zip", "http://h.example/pub/dir/sub/b.zip",
          "http://h.example/top.iso", "http://other.example/x.bin", "http://h.example/pub/up.txt"}},
        {"base href wins over the page URL, itself resolved against the page",
         R"P(<head><base href="/mirror/"></head><a href="f.tar.gz">f</a>)P",
         "",
         "http://h.example/pub/index.html",
         {"http://h.example/mirror/f.tar.gz"}},
        {"entities decoded, fragments dropped, fragment-only ignored",
         R"P(<a href="q?x=1&amp;y=2">q</a><a href="doc.html#part">d</a><a href="#top">t</a>
            <a href="caf&#233;.txt">c</a><a href="&#x41;.bin">A</a>)P",
         "",
         "http://h.example/",
         {"http://h.example/q?x=1&y=2", "http://h.example/doc.html",
          "http://h.example/caf%C3%A9.txt", "http://h.example/A.bin"}},
        {"quotes: each kind ends only itself; bare values end at a blank or >",
         "<a href = 'it\"s.txt'>1</a><a href=\"o'k.txt\">2</a><a href=bare.txt title=x>3</a>"
         "<a href=end.txt>4</a>",
         "",
         "http://h.example/",
         {"http://h.example/it%22s.txt", "http://h.example/o'k.txt", "http://h.example/bare.txt",
          "http://h.example/end.txt"}},
        {"javascript:, mailto:, data: and other schemes ignored",
         R"P(<a href="javascript:alert(1)">j</a><a href="MAILTO:a@b">m</a>
            <a href="data:text/plain,x">d</a><a href="ftp://f.example/p.zip">f</a>
            <a href="HTTPS://s.example/s.zip">s</a><a href="file:///etc/passwd">l</a>)P",
         "",
         "http://h.example/",
         {"ftp://f.example/p.zip", "https://s.example/s.zip"}},
        {"scripts, styles and comments hide links, also when never closed",
         R"P(<script>var s='<a href="in-script.zip">';</script><a href="after.zip">a</a>
            <!-- <a href="in-comment.zip"> --><style>a{} <a href="in-style.zip"></style>
            <script type="x"><a href="never-closed.zip">)P",
         "",
         "http://h.example/",
         {"http://h.example/after.zip"}},
        {"charset from the header converts the bytes",
         "<a href=\"caf\xE9.txt\">c</a>",
         "iso-8859-1",
         "http://h.example/",
         {"http://h.example/caf%C3%A9.txt"}},
        {"charset from a meta element",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
         "<a href=\"\x80.txt\">e</a>",
         "",
         "http://h.example/",
         {"http://h.example/%E2%82%AC.txt"}},
        {"charset from meta charset, by iconv",
         "<meta charset=\"koi8-r\"><a href=\"\xC1.txt\">a</a>",
         "",
         "http://h.example/",
         {"http://h.example/%D0%B0.txt"}},
        {"UTF-8 pages stay as they are; duplicates once; empty href and white space",
         "<a href=\"\xC3\xBC.txt\">u</a><a href=\"\xC3\xBC.txt\">again</a><a href=\"\">e</a>"
         "<a href=\"  sp ace.txt \">s</a>",
         "",
         "http://h.example/d/",
         {"http://h.example/d/%C3%BC.txt", "http://h.example/d/sp%20ace.txt"}},
        {"an empty page and a page without anchors",
         "<html><p>no links</p></html>",
         "",
         "http://h.example/",
         {}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.Label);
        HtmlLinkExtractor extractor;
        extractor.Extract(c.Page, c.HeaderCharset);
        EXPECT_EQ(ResolvePageLinks(extractor, c.PageUrl), c.Expected);
    }
}

TEST(HtmlLinkExtractor, KeepsItsBoundsOnAHugePage) {
    std::string page;
    for (size_t i = 0; i < HtmlLinkExtractor::kMaxLinks + 50; ++i)
        page += "<a href=x>";
    page += "<a href=\"" + std::string(HtmlLinkExtractor::kMaxValueBytes * 4, 'y') + "\">";
    HtmlLinkExtractor extractor;
    extractor.Extract(page);
    EXPECT_EQ(extractor.Links().size(), HtmlLinkExtractor::kMaxLinks);
}

TEST(ListEntryNames, BecomeOneSafeLocalComponent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../x", ".._.._x"},
        {"/etc/x", "_etc_x"},
        {"a\\b", "a_b"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"ok name.txt", "ok name.txt"},
        {std::string("a\0b", 3), "a_b"},
        {"tab\there\n", "tab_here_"},
        {"\xC3\xBC"
         "ber.txt",
         "\xC3\xBC"
         "ber.txt"},
    };
    for (const auto& [listed, local] : cases) {
        SCOPED_TRACE(listed);
        const std::string name = LocalNameOf(listed);
        EXPECT_EQ(name, local);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
    }
}

TEST(LinkNames, FolderRule) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"dir/", true},     {"pub", true}, {"a.b/c", true}, {"setup.exe", false},
        {"dir.old/", true}, {"x\\", true}, {"", false},
    };
    for (const auto& [name, folder] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LinkNameIsFolder(name), folder);
    }
}

} // namespace
} // namespace torvik

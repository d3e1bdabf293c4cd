// HTML to readable text on small pages: the title rules, the content choice, the dropped
// elements, entities, the JSON-LD fallback, the emptiness bound and titles from addresses.
#include "link_text/html.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvalo::link_text {
namespace {

// Feeds small pages held in strings to html_to_text and compares the title and text it returns,
// then tests entity decoding, the search for an article body and titles from addresses on their
// own. Pages are padded by words_of, whose visible length is known exactly, so that they clear the
// emptiness bound or land just beside a limit. Expected texts usually begin with the title and an
// empty line, because the title is put in front of a text that does not start with it. Helpers
// that meet a failure record it and return an empty value, so the calling test goes on.
network::Url url(const std::string& text) {
  auto parsed = network::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(network::Url{});
}

// A sentence of `n` visible characters ("x" repeated in words of nine and a space).
std::string words_of(std::size_t n) {
  std::string out;
  std::size_t visible = 0;
  while (visible < n) {
    // Spaces are not counted in n. The first one comes before the ninth letter, so the first word
    // has eight letters and later full words nine: words_of(200) holds 22 spaces and is 222 bytes
    // long. The result starts and ends with a letter, so trimming cannot change it and tests can
    // compare it verbatim.
    if (visible % 9 == 8 && !out.empty() && out.back() != ' ') out.push_back(' ');
    out.push_back('w');
    ++visible;
  }
  return out;
}

// The error text, or "<ok>" for an answer.
std::string error_of(const std::expected<LinkText, std::string>& r) { return r ? "<ok>" : r.error(); }

// 200 visible characters, well over the 80 a page needs.
const std::string kBody = "<p>" + words_of(200) + "</p>";
// Its last path part gives the fallback title "some page", which opens the expected text of pages
// here that have no title of their own.
const network::Url kPage = url("https://www.example.org/blog/some-page.html");

// For tests that look only at the text. A page that is refused is recorded as a failure and gives
// an empty string.
std::string text_of(const std::string& html, const network::Url& address = kPage) {
  auto page = html_to_text(html, address);
  EXPECT_TRUE(page) << html;
  return page ? page->text : std::string();
}

TEST(HtmlTitle, OgTitleInEitherOrderWinsOverTheTitleElement) {
  const std::string tail = "<title>Element title</title></head><body>" + kBody + "</body></html>";
  // The two forms differ in attribute order and in quote style, and both pages also have a title
  // element that must lose.
  for (const std::string meta : {R"(<meta property="og:title" content="Shared title">)",
                                 R"(<meta content='Shared title' property='og:title'>)"}) {
    auto page = html_to_text("<html><head>" + meta + tail, kPage);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, "Shared title") << meta;
    EXPECT_TRUE(page->text.starts_with("Shared title\n\n")) << page->text;
  }
}

TEST(HtmlTitle, TitleElementIsDecodedAndCollapsedAndFallsBackToTheAddress) {
  auto page = html_to_text("<title>\n  Fish &amp;\n   Chips  </title><body>" + kBody + "</body>", kPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title, "Fish & Chips");
  // A title of white space only counts as no title, so the address supplies one.
  auto untitled = html_to_text("<title>  </title><body>" + kBody + "</body>", kPage);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "some page");
  auto long_title = html_to_text("<title>" + std::string(300, 'T') + "</title><body>" + kBody + "</body>", kPage);
  ASSERT_TRUE(long_title);
  // Titles are cut to 200 characters.
  EXPECT_EQ(long_title->title, std::string(200, 'T'));
}

TEST(HtmlTitle, PrefixedOnlyWhenTheTextDoesNotStartWithIt) {
  // The text already opens with the title, so a prefix would say it twice.
  auto page = html_to_text("<title>Opening words</title><body><p>Opening words and " + words_of(100) + "</p></body>",
                           kPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text, "Opening words and " + words_of(100));
  auto other = html_to_text("<title>Other</title><body>" + kBody + "</body>", kPage);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->text, "Other\n\n" + words_of(200));
}

TEST(HtmlContent, ArticleOrMainWhenLongerThan500Bytes) {
  const std::string long_main = "<main><p>MAIN " + words_of(600) + "</p></main>";
  const std::string short_article = "<article><p>SHORT ARTICLE</p></article>";
  // The article is too short to be chosen, so the long main element wins, and whatever lies
  // outside it is left out, the article included.
  std::string text = text_of("<body><p>OUTSIDE " + words_of(100) + "</p>" + short_article + long_main + "</body>");
  EXPECT_NE(text.find("MAIN"), std::string::npos);
  EXPECT_EQ(text.find("OUTSIDE"), std::string::npos);
  EXPECT_EQ(text.find("SHORT ARTICLE"), std::string::npos);

  const std::string a = "<article class=\"x\"><p>FIRST " + words_of(600) + "</p></article>";
  const std::string b = "<article>\n<p>SECOND " + words_of(700) + "</p></article>";
  // Three candidates are long enough; the one with 700 filler letters beats those with 600,
  // although it is not the first.
  text = text_of("<body>" + a + b + long_main + "</body>");
  EXPECT_NE(text.find("SECOND"), std::string::npos);
  EXPECT_EQ(text.find("FIRST"), std::string::npos);
  EXPECT_EQ(text.find("MAIN"), std::string::npos);

  // Neither long enough: the whole body.
  text = text_of("<body><p>OUTSIDE " + words_of(100) + "</p>" + short_article + "</body>");
  EXPECT_NE(text.find("OUTSIDE"), std::string::npos);
  EXPECT_NE(text.find("SHORT ARTICLE"), std::string::npos);
}

TEST(HtmlContent, DroppedElementsAndCommentsNeverReachTheText) {
  std::string html = "<html><head><title>T</title></head><body>" + kBody;
  const char* dropped[] = {"script", "style",  "noscript", "template", "svg",    "iframe", "form",
                           "select", "figure", "nav",      "header",   "footer", "aside"};
  // The hidden words end in the tag's name, so a failure message shows which element leaked.
  for (const char* tag : dropped) html += std::string("<") + tag + " class=a>HIDDEN" + tag + "</" + tag + ">";
  html += "<!-- HIDDENcomment -->";
  html += "</body></html>";
  const std::string text = text_of(html);
  EXPECT_EQ(text.find("HIDDEN"), std::string::npos) << text;
  // Compared as a whole, so that a dropped element may not leave stray blanks or line breaks
  // either.
  EXPECT_EQ(text, "T\n\n" + words_of(200));
}

TEST(HtmlContent, BlocksBecomeLineBreaksAndRunsShrinkToOneEmptyLine) {
  // Only together do 50 and 40 letters pass the bound of 80, so losing either part would show as
  // link_empty.
  const std::string p1 = words_of(50), p2 = words_of(40);
  EXPECT_EQ(text_of("<body><p>" + p1 + "</p><p>" + p2 + "</p></body>"), "some page\n\n" + p1 + "\n\n" + p2);
  // Four breaks in a row shrink to one empty line, as between two paragraphs; the end of a div
  // gives a single line break.
  EXPECT_EQ(text_of("<body>" + p1 + "<br><br/><BR /><br>" + p2 + "</body>"), "some page\n\n" + p1 + "\n\n" + p2);
  EXPECT_EQ(text_of("<body><div>" + p1 + "</div><span>" + p2 + "</span></body>"), "some page\n\n" + p1 + "\n" + p2);
  EXPECT_EQ(text_of("<body>" + p1 + " \t&nbsp;\xC2\xA0 <b>" + p2 + "</b></body>"), "some page\n\n" + p1 + " " + p2);
}

// Pages where the order of the steps shows (elements inside others, names that begin with a
// dropped element's name, letter case, comments around markup, tags that do not close): the
// title and text each page gives.
TEST(HtmlContent, AssortedMarkupTable) {
  const std::string pad(400, 'w');
  struct Case {
    const char* name;
    std::string html, title, text;
  };
  // The long paragraph goes first in the body, so that each page is long enough to be read.
  auto page = [&](std::string html) {
    // Lowering byte by byte keeps the length, so a position found in the copy is valid in the
    // original. The cast is needed because tolower is undefined for negative values, which bytes
    // such as C2 can be as plain char.
    std::string lower = html;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("<body>");
    // 6 is the length of "<body>". Without that tag the paragraph goes to the very front of the
    // page.
    html.insert(at == std::string::npos ? 0 : at + 6, "<p>" + pad + " words</p>");
    return html;
  };
  // In nested_dropped the script goes before the nav: that takes the </nav> inside it away, so the
  // nav is no longer closed and its text stays as "a d". In tag_in_comment the comment goes first,
  // so its <nav> hides nothing. In prefix_names S and F vanish because </select> and </form>
  // follow them, while N and M stay because no </nav> does. An unclosed script loses only its tag,
  // and an unclosed comment stays as text.
  const Case cases[] = {
      {"nested_dropped", page("<body><nav>a<script>b</nav>c</script>d<p>keep</p><form x>f</form></body>"), "b c", "b c\n\n" + pad + " words\na d\nkeep"},
      {"prefix_names", page("<body><navbar>N</navbar><nav2>M</nav2><selection>S</selection></select><formula>F</form> tail</body>"), "b c", "b c\n\n" + pad + " words\nN M tail"},
      {"case_mixed", page("<BODY><SCRIPT type=x>hidden</SCRIPT><Style>.a{}</sTyle><P>Para</P><Br/><bR  ><LI>item</li></BODY>"), "b c", "b c\n\n" + pad + " words\n\nPara\n\nitem"},
      {"comments", page("<body>a<!-- c1 -->b<!--<script>-->c<script>x<!-- y --></script>d<!-- open"), "b c", "b c\n\n" + pad + " words\na b c d<!-- open"},
      {"tag_in_comment", page("<body><!-- <nav> -->visible</nav> after</body>"), "b c", "b c\n\n" + pad + " words\nvisible after"},
      {"no_body", page("<html><head><title>T</title><script>s</script></head><div>outside head</div><p>p</p>"), "T", "T\n\n" + pad + " words\nT outside head\n\np"},
      {"entities", page("<body>&amp;lt; &#60;b&#62; &nbsp;&NBSP;x&#xA0;y &bogus; &#0; tail &mdash;</body>"), "b c", "b c\n\n" + pad + " words\n&lt; <b> x y &bogus; &#0; tail \xE2""\x80""\x94"""},
      {"blocks", page("<body><h1>H</h1><h7>x</h7><ul><li>a</li><li>b</li></ul><tr><td>c</td></tr><pre>p</pre><dd>d</dd></body>"), "b c", "b c\n\n" + pad + " words\n\nH\nx\na\n\nb\n\nc\n\np\nd"},
      {"spaces", page("<body>a \t \xC2\xA0 b\n \n\n\n\n c  \n d</body>"), "b c", "b c\n\n" + pad + " words\na b\n\nc\nd"},
      {"broken_tags", page("<body>a < b > c <p <br>> d </p x> e <> f</body>"), "b c", "b c\n\n" + pad + " words\na c\nd e <> f"},
      {"svg_iframe", page("<body><svg><g>vector</g></svg><iframe src=x>frame</iframe><template>t</template><noscript>n</noscript>ok</body>"), "b c", "b c\n\n" + pad + " words\nok"},
      {"header_footer_aside", page("<body><header>H</header><footer>F</footer><aside>A</aside><figure>G<figcaption>C</figcaption></figure>main</body>"), "b c", "b c\n\n" + pad + " words\nmain"},
      {"unclosed_dropped", page("<body>before<script>never closed <p>still</p></body>"), "b c", "b c\n\n" + pad + " words\nbefore never closed\nstill"},
      {"long_s", page("<body><\xC5\xBF" "cript>hidden</\xC5\xBF" "cript><a\xC5\xBF" "ide>x</aside>seen</body>"), "b c",
       "b c\n\n" + pad + " words\nseen"},
      {"article_main", page("<body><main>short</main><article>art</article>plain</body>"), "b c", "b c\n\n" + pad + " words\nshort art plain"},
  };
  for (const auto& c : cases) {
    // The file name b-c.html supplies the title "b c" for the pages without one.
    auto read = html_to_text(c.html, url("https://example.org/a/b-c.html"));
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->title, c.title) << c.name;
    EXPECT_EQ(read->text, c.text) << c.name;
  }
}

// Valid text is read by scanning for comments, article and main elements and runs of white
// space directly; text with a byte that is not UTF-8 goes through the patterns (which never match
// across such a byte). Each page here is read both ways: once as it is, once with a stray byte in
// its first words ("q@q"), outside every comment and element. The two texts must be the same but
// for that byte, and the chosen part must be the one named (an article or main element drops the
// first words).
TEST(HtmlContent, ValidAndInvalidPagesReadAlike) {
  // 600 letters put an element over the 500 bytes it needs to be chosen.
  const std::string article = "<p>" + words_of(600) + "</p>";
  const struct {
    const char* name;
    std::string fragment;
    // Says only whether some element was chosen. For article_equal_lengths the row does not say
    // which of the two wins, just that both ways of reading agree.
    bool element_chosen;
  } cases[] = {
      {"comments", "a<!---->b<!-->c-->d<!--->e-->f<!--\nline\n-->g<!--x--><!--y-->h<!-- open", false},
      {"comment_ends", "a<!-- -- >still-->b<!----->c<!-- --!>-->d", false},
      {"article_plain", "x<article>" + article + "</article>y", true},
      {"article_case", "x<ARTICLE class=a>" + article + "</Article>y", true},
      {"article_space_after_name", "x<article\tid=a>" + article + "</article><article\n>" + article + "A</article>", true},
      {"article_unicode_space", "x<article\u3000id=a>" + article + "</article>", true},
      {"article_nbsp", "x<article\u00A0id=a>" + article + "</article>", true},
      {"article_nel", "x<article\u0085id=a>" + article + "</article>", true},
      {"article_longer_name", "x<articles>" + article + "</article>y<article-x>" + article + "</article>", false},
      {"article_not_closed", "x<article>" + article + "</articl>", false},
      {"article_equal_lengths", "<article>" + article + "A</article><article>" + article + "B</article>", true},
      {"article_nested", "<article><article>" + article + "</article>tail</article>", true},
      {"article_short_main_long", "<article>short</article><main>" + article + "</main>", true},
      {"main_case", "<MAIN>" + article + "</MAIN>", true},
      {"spaces", "a b  c \nd\t e \xC2\xA0f\n\n\n\ng h \n\n i<br> j <p> k</p> l", false},
  };
  auto read = [](const std::string& fragment, std::string_view marker) {
    // The marker stands between two q's, so the valid page starts with "qq". The 100 letters at
    // the end keep pages with a tiny fragment above the emptiness bound.
    const std::string html = "<body>q" + std::string(marker) + "q " + fragment + " " + words_of(100) + "</body>";
    auto page = html_to_text(html, url("https://example.org/a/b-c.html"));
    // An error comes back in angle brackets, so a page refused in only one of the two readings
    // shows as a difference.
    return page ? page->text : "<" + page.error() + ">";
  };
  for (const auto& c : cases) {
    const std::string valid = read(c.fragment, "");
    std::string invalid = read(c.fragment, "\xFF");
    // The stray byte comes through unchanged, so erasing it must give exactly the valid page's
    // text.
    std::erase(invalid, '\xFF');
    EXPECT_EQ(invalid, valid) << c.name;
    // Choosing an element drops what lies outside it, so "qq" is missing exactly when one was
    // chosen.
    EXPECT_EQ(valid.find("qq") == std::string::npos, c.element_chosen) << c.name << ": " << valid.substr(0, 40);
  }
}

TEST(HtmlEntities, DecodeTable) {
  // Numbers that name no usable character stay as written: zero, the surrogate D800, anything
  // above 10FFFF, and digits with a letter among them. Names match in any letter case, so &Uuml;
  // gives C3 BC, the small letter. Decoding is a single pass: &amp;lt; becomes &lt; and not "<".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&nbsp;b", "a b"},
      {"&#8217;&#x2019;&#X2019;", "\xE2\x80\x99\xE2\x80\x99\xE2\x80\x99"},
      {"&#0;", "&#0;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#12a;", "&#12a;"},
      {"&bogus;", "&bogus;"},
      {"&AMP;&Amp;&amp;", "&&&"},
      {"&Uuml;", "\xC3\xBC"},
      {"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"},
      {"&hellip;&mdash;&ndash;&trade;&bull;&middot;", "\xE2\x80\xA6\xE2\x80\x94\xE2\x80\x93\xE2\x84\xA2\xE2\x80\xA2\xC2\xB7"},
      {"&laquo;&raquo;&copy;&reg;&deg;&times;", "\xC2\xAB\xC2\xBB\xC2\xA9\xC2\xAE\xC2\xB0\xC3\x97"},
      {"&eacute;&egrave;&agrave;&ccedil;&ntilde;&auml;&ouml;", "\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xA7\xC3\xB1\xC3\xA4\xC3\xB6"},
      {"&lsquo;&rsquo;&ldquo;&rdquo;", "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
      {"&#65;&#x42;", "AB"},
      {"&amp;lt;", "&lt;"},
      {"& amp; &;", "& amp; &;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

TEST(HtmlJsonLd, ArticleBodyReplacesAShortText) {
  const std::string visible = "<p>" + words_of(300) + "</p>";
  const std::string article = words_of(2000);
  // The filler has only letters and spaces, so it can stand in a JSON string without escaping.
  const std::string direct = R"({"@type":"NewsArticle","articleBody":")" + article + R"("})";
  // The first entry of the graph has no body and must be passed over.
  const std::string graph = R"({"@context":"x","@graph":[{"@type":"WebPage"},{"articleBody":")" + article + R"("}]})";
  for (const std::string& json : {direct, graph}) {
    // The first script is not valid JSON; it must be skipped without ending the search.
    auto page = html_to_text("<html><head><title>T</title><script type=\"application/ld+json\">bad{</script>"
                             "<script type=\"application/ld+json\">" + json + "</script></head><body>" + visible +
                                 "</body></html>",
                             kPage);
    ASSERT_TRUE(page) << json;
    EXPECT_EQ(page->text, "T\n\n" + article) << json;
  }
  // A long visible text keeps its own; a short article body is skipped.
  auto own = html_to_text("<body><p>" + words_of(450) + "</p><script type=\"application/ld+json\">" + direct +
                              "</script></body>",
                          kPage);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->text, "some page\n\n" + words_of(450));
  // 150 letters are too few for an article body to replace the visible text, short as that is.
  auto skipped = html_to_text(R"(<script type="application/ld+json">{"articleBody":")" + words_of(150) +
                                  "\"}</script><body>" + visible + "</body>",
                              kPage);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->text, "some page\n\n" + words_of(300));
}

TEST(HtmlJsonLd, FindArticleBody) {
  using nlohmann::json;
  EXPECT_EQ(find_article_body(json::parse(R"({"articleBody":"a"})")), "a");
  EXPECT_EQ(find_article_body(json::parse(R"({"@graph":{"articleBody":"g"}})")), "g");
  // The search goes in document order and into nested values, so the deeper body is found before
  // the later one at the top.
  EXPECT_EQ(find_article_body(json::parse(R"([1,{"x":2},{"@graph":[{"articleBody":"deep"}]},{"articleBody":"late"}])")),
            "deep");
  // A body that is not a string does not count, and the search goes on into the graph.
  EXPECT_EQ(find_article_body(json::parse(R"({"articleBody":5,"@graph":[{"articleBody":"graph"}]})")), "graph");
  EXPECT_EQ(find_article_body(json::parse(R"({"articleBody":5})")), std::nullopt);
  // A bare string with that text is a value, not a key.
  EXPECT_EQ(find_article_body(json::parse(R"("articleBody")")), std::nullopt);
}

TEST(HtmlEmpty, EightyVisibleCharactersIsTheBound) {
  // With its spaces this body is 87 bytes long and is still empty, so the bound counts visible
  // characters. The fallback title does not count towards it either.
  EXPECT_EQ(error_of(html_to_text("<body><p>" + words_of(79) + "</p></body>", kPage)), "link_empty");
  auto page = html_to_text("<body><p>" + words_of(80) + "</p></body>", kPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text, "some page\n\n" + words_of(80));
  EXPECT_EQ(error_of(html_to_text("", kPage)), "link_empty");
  // Script text is dropped before the count, however long it is.
  EXPECT_EQ(error_of(html_to_text("<body><script>" + words_of(500) + "</script></body>", kPage)), "link_empty");
}

TEST(HtmlContent, TextIsCutTo100000Characters) {
  std::string many;
  // Two bytes per character, so a cut by bytes would keep only half as many.
  for (int i = 0; i < 150000; ++i) many += "\xC3\xA9";
  auto page = html_to_text("<title>T</title><body><p>" + many + "</p></body>", kPage);
  ASSERT_TRUE(page);
  // The title comes on top of the limit: the body keeps its full 100,000 characters, or 200,000
  // bytes, and is cut between characters.
  std::string expected = "T\n\n";
  for (int i = 0; i < 100000; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(page->text, expected);
}

TEST(HtmlBody, NoBodyTagKeepsThePageWithoutItsHead) {
  // Without a body tag the head stays part of the text, so the page already starts with its title.
  auto page = html_to_text("<html><head><title>T</title><meta name=x></head>" + kBody + "</html>", kPage);
  ASSERT_TRUE(page);
  // One line break and not an empty line: the title comes from the head's own text, and no prefix
  // is added.
  EXPECT_EQ(page->text, "T\n" + words_of(200));
  // An empty body: the whole page with its head replaced by a space.
  page = html_to_text("<head><title>T</title></head><body></body><p>" + words_of(90) + "</p>", kPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text, "T\n\n" + words_of(90));
}

TEST(TitleFromUrl, Rows) {
  const struct {
    const char* address;
    const char* title;
  } cases[] = {
      {"https://example.org/blog/my-first_post.html/", "my first post"},
      {"https://www.example.org/", "example.org"},
      {"https://www.www.example.org", "example.org"},
      {"https://example.org/files/REPORT.PDF", "REPORT"},
      {"https://example.org/a/caf%C3%A9--menu.php?x=1", "caf\xC3\xA9 menu"},
      {"https://example.org/a/100%25_sure", "100% sure"},
      {"https://example.org/a/bad%FF", "bad\xEF\xBF\xBD"},
      {"https://example.org/a/%zz", "%zz"},
      {"https://example.org/---/", "example.org"},
      {"https://example.org/index.aspx", "index"},
      {"https://example.org/notes.md.txt", "notes.md"},
      {"https://192.168.1.2/", "192.168.1.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_url(url(c.address)), c.title) << c.address;
  // With neither path nor host a fixed title is left.
  EXPECT_EQ(title_from_url(network::Url{}), "Web page");
}

}  // namespace
}  // namespace orvalo::link_text

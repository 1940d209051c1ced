// The mark-up text view: the catalog's tags laid out at a wide and a narrow width, judged by the
// boxes of the layout, and one picture compared with a golden one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/views/text_view.h"
#include "tests/gui/test_app.h"

#include <FXPNGImage.h>

using namespace FX;

namespace {

FXApp* application() { return testApplication("text_view_test"); }

class TextView : public ::testing::Test {
 public:
  void SetUp() override {
    window = new FXMainWindow(application(), "text", nullptr, nullptr, DECOR_ALL, 0, 0, 1200, 400);
    view = new FXKTextView(window, nullptr, 0, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    window->create();
    FXFont* font = application()->getNormalFont();
    xW = font->getTextWidth("x", 1);
    ml = view->leftMargin();
  }
  void TearDown() override { delete window; }

  // Lays the text out for a view `width` pixels wide.
  void Lay(const char16_t* markup, int width) {
    ASSERT_TRUE(view->setText(FXWString(reinterpret_cast<const UChar*>(markup))));
    view->getHeightForWidth(width);
  }
  std::string Plain() const {
    std::string out;
    view->plainText().toUTF8String(out);
    return out;
  }
  std::string WordText(int k) const {
    const FXKTextWord& w = view->words()[k];
    std::string out;
    FXWString(view->plainText().tempSubString(w.start, w.end - w.start)).toUTF8String(out);
    return out;
  }
  int Find(const std::string& text) const {
    for (int k = 0; k < static_cast<int>(view->words().size()); ++k)
      if (WordText(k) == text || WordText(k) == text + " ") return k;
    ADD_FAILURE() << "no word " << text << " in " << Plain();
    return 0;
  }
  int LineOf(int word) const {
    for (int l = 0; l < static_cast<int>(view->lines().size()); ++l)
      if (view->lines()[l].first <= word && word <= view->lines()[l].last) return l;
    return -1;
  }
  int TextWidth(const char* text, bool bold = false) const {
    FXFontDesc desc;
    application()->getNormalFont()->getFontDesc(desc);
    if (!bold) return application()->getNormalFont()->getTextWidth(text, strlen(text));
    desc.weight = FXFont::Bold;
    FXFont font(application(), desc);
    font.create();
    return font.getTextWidth(text, strlen(text));
  }

  FXMainWindow* window = nullptr;
  FXKTextView* view = nullptr;
  int xW = 0, ml = 0;
};

constexpr int kWide = 1000;
constexpr int kNarrow = 120;

struct layout_case {
  const char* name;
  const char16_t* markup;
  const char* plain;
  std::function<void(TextView&, int width)> judge;
};

}  // namespace

// Every case is laid out at a wide and a narrow width; the judge sees the boxes.
class TextViewCases : public TextView {};

TEST_F(TextViewCases, CatalogMarkupLaysOutAtTwoWidths) {
  const layout_case cases[] = {
      {"bold run measured with the bold font", u"<bold>Warning:</bold> the disk is full", "Warning: the disk is full",
       [](TextView& t, int width) {
         int k = t.Find("Warning:");
         EXPECT_EQ(t.view->words()[k].width, t.TextWidth("Warning:", true));
         EXPECT_TRUE(t.view->styleAt(t.view->words()[k].start).bits & STYLE_BOLD);
         EXPECT_FALSE(t.view->styleAt(t.view->words()[t.Find("disk")].start).bits & STYLE_BOLD);
         EXPECT_EQ(t.view->words()[0].x, t.ml);  // a text opening with a bold run writes no line break
         if (width == kWide) {
           EXPECT_EQ(t.view->lines().size(), 1u);
         } else {
           EXPECT_GT(t.view->lines().size(), 1u);
         }
       }},
      {"link with an address", u"Read <link url=http://example.com/help>the help</link>.", "Read the help.",
       [](TextView& t, int) {
         ASSERT_EQ(t.view->links().size(), 1u);
         std::string url;
         t.view->links()[0].toUTF8String(url);
         EXPECT_EQ(url, "http://example.com/help");
         const FXKTextStyle& s = t.view->styleAt(t.view->words()[t.Find("the")].start);
         EXPECT_EQ(s.bits & (STYLE_LINK | STYLE_UNDERLINE), STYLE_LINK | STYLE_UNDERLINE);
         EXPECT_EQ(static_cast<FXColor>(s.textColor), FXRGB(0, 0, 255));
         // The full stop after the link is not a link.
         EXPECT_FALSE(t.view->styleAt(t.view->plainText().length() - 1).bits & STYLE_LINK);
         // The word under the middle of "the" is found by a point on its line.
         const FXKTextWord& w = t.view->words()[t.Find("the")];
         int line = t.LineOf(t.Find("the"));
         EXPECT_EQ(t.view->wordAt(w.x + w.width / 2, t.view->topMargin() + line * t.view->lineHeight() + 2),
                   t.Find("the"));
       }},
      {"link without a target", u"<link>More</link>", "More",
       [](TextView& t, int) {
         ASSERT_EQ(t.view->links().size(), 1u);
         EXPECT_TRUE(t.view->links()[0].isEmpty());
       }},
      {"line breaks", u"first line\nsecond\n\nafter an empty line", "first line\nsecond\n\nafter an empty line",
       [](TextView& t, int) {
         EXPECT_EQ(t.view->hardLineCount(), 4);
         EXPECT_EQ(t.view->words()[t.Find("second")].x, t.ml);
         EXPECT_EQ(t.LineOf(t.Find("after")), t.LineOf(t.Find("second")) + 2);
       }},
      {"entities are not mark-up", u"a &amp; b &lt;c&gt;", "a &amp; b &lt;c&gt;", [](TextView&, int) {}},
      {"block tags write line breaks", u"one</center>two</center><right>three", "one\ntwo\n\nthree",
       [](TextView& t, int) { EXPECT_EQ(t.view->lines().size(), 4u); }},
      {"unknown and mis-cased tags show as text", u"<Bold>x</Bold> <foo>y a < b", "<Bold>x</Bold> <foo>y a < b",
       [](TextView& t, int) { EXPECT_EQ(t.view->links().size(), 0u); }},
      {"nowrap run stays on one line with its full stop", u"aa <nowrap>bbbbbb cccccc dddddd</nowrap>. ee",
       "aa bbbbbb cccccc dddddd. ee",
       [](TextView& t, int width) {
         // The "." written right after the run belongs to its last word.
         int b = t.Find("bbbbbb"), d = t.Find("dddddd.");
         EXPECT_EQ(t.LineOf(b), t.LineOf(d));
         if (width == kNarrow) {
           EXPECT_GT(t.view->textWidth(), width - 8);  // the run overflows instead of breaking
           EXPECT_EQ(t.view->words()[b].x, t.ml);      // it starts a new line after "aa"
         }
       }},
      {"indent", u"Before\n<indent value=4>alpha beta gamma delta epsilon zeta</indent>\n<indent>again",
       "Before\nalpha beta gamma delta epsilon zeta\nagain",
       [](TextView& t, int width) {
         EXPECT_EQ(t.view->words()[t.Find("Before")].x, t.ml);
         for (const FXKTextLine& line : t.view->lines()) {
           if (line.first == t.Find("Before")) continue;
           EXPECT_EQ(t.view->words()[line.first].x, t.ml + 4 * t.xW) << t.WordText(line.first);
         }
         if (width == kNarrow) {
           EXPECT_GT(t.view->lines().size(), 3u);
         }
       }},
      {"tab points", u"<tabpoint value=30>a<tab>b</tabpoint>\nc<tab>d\n<tabpoint value=0>e<tab>f",
       "a\tb\nc\td\ne\tf",
       [](TextView& t, int width) {
         if (width == kWide) {
           EXPECT_EQ(t.view->words()[t.Find("b")].x, t.ml + 30 * t.xW);
         } else {  // no room at the tab point: the word starts the next line, whole
           EXPECT_EQ(t.view->words()[t.Find("b")].x, t.ml);
           EXPECT_EQ(t.LineOf(t.Find("b")), t.LineOf(t.Find("a")) + 1);
         }
         EXPECT_EQ(t.view->words()[t.Find("d")].x, t.ml + 8 * t.xW);
         const FXKTextWord& e = t.view->words()[t.Find("e")];
         EXPECT_EQ(t.view->words()[t.Find("f")].x, e.x + e.width);
       }},
      {"table columns sized by content", u"<table>a<column>b</column>\nabcd<column>c</column></table>end",
       "a\x03" "b\nabcd\x03" "c\nend",
       [](TextView& t, int) {
         int column = t.ml + t.TextWidth("abcd") + 2 * t.xW;
         EXPECT_EQ(t.view->words()[t.Find("b")].x, column);
         EXPECT_EQ(t.view->words()[t.Find("c")].x, column);
         EXPECT_EQ(t.view->lines().size(), 3u);  // the first pass's lines were dropped
         EXPECT_EQ(t.view->words()[t.Find("end")].x, t.ml);
       }},
      {"table of fixed width", u"<table width=10 pad=2>a<column>b</column>\nabcdefghijklmn<column>c</column></table>",
       "a\x03" "b\nabcdefghijklmn\x03" "c\n",
       [](TextView& t, int) {
         EXPECT_EQ(t.view->words()[t.Find("b")].x, t.ml + 12 * t.xW);
         const FXKTextWord& first = t.view->words()[t.Find("abcdefghijklmn")];
         EXPECT_EQ(t.view->words()[t.Find("c")].x, std::max(first.x + first.width, t.ml + 12 * t.xW));
       }},
      {"centred line", u"<center>Hi</center>", "Hi\n",
       [](TextView& t, int width) {
         const FXKTextWord& w = t.view->words()[0];
         int right = width - 8 + t.ml;
         EXPECT_EQ(w.x, t.ml + (right - (t.ml + w.width)) / 2);
       }},
      {"justified paragraph", u"<width>aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll</width>",
       "aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll\n",
       [](TextView& t, int width) {
         int right = width - 8 + t.ml;
         const auto& lines = t.view->lines();
         ASSERT_FALSE(lines.empty());
         for (size_t l = 0; l + 1 < lines.size(); ++l) {
           const FXKTextWord& last = t.view->words()[lines[l].last];
           int d = right - (t.view->words()[lines[l].first].x);
           (void)d;
           // A wrapped line reaches the right edge unless it would need 20 pixels a blank.
           int blanks = lines[l].last - lines[l].first;
           int natural = 0;
           for (int k = lines[l].first; k <= lines[l].last; ++k) natural += t.view->words()[k].width;
           if (blanks > 0 && (right - (t.ml + natural)) / blanks < 20) {
             EXPECT_EQ(last.x + last.width, right);
           }
         }
         const FXKTextWord& last = t.view->words()[lines.back().last];
         if (width == kWide) {
           EXPECT_LT(last.x + last.width, right);  // the last line is left as it is
         }
       }},
  };
  for (const layout_case& c : cases) {
    for (int width : {kWide, kNarrow}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      Lay(c.markup, width);
      EXPECT_EQ(Plain(), c.plain);
      // Words never overlap on a line and each line starts at or after the left margin.
      for (const FXKTextLine& line : view->lines()) {
        EXPECT_GE(view->words()[line.first].x, ml);
        for (int k = line.first; k < line.last; ++k)
          EXPECT_LE(view->words()[k].x + view->words()[k].width, view->words()[k + 1].x);
      }
      c.judge(*this, width);
    }
  }
}

TEST_F(TextView, ATagWithoutItsEndIsRefused) {
  EXPECT_FALSE(view->setText(FXWString(u"see <bold this")));
  EXPECT_TRUE(view->setText(FXWString(u"a <")));
  EXPECT_EQ(Plain(), "a <");
}

TEST_F(TextView, AnEmptyTextHasNoLinesAndOnlyItsMargins) {
  ASSERT_TRUE(view->setText(FXWString()));
  EXPECT_EQ(view->getHeightForWidth(300), 8);
  EXPECT_TRUE(view->lines().empty());
}

TEST_F(TextView, WrappingUsesTheWidthAndKeepsEveryWord) {
  Lay(u"The operation will move the partition and all its data to the new place on the disk.", kNarrow);
  int narrowLines = static_cast<int>(view->lines().size());
  EXPECT_GT(narrowLines, 3);
  for (const FXKTextLine& line : view->lines()) {
    const FXKTextWord& last = view->words()[line.last];
    if (line.first != line.last) {
      EXPECT_LE(last.x + last.width, kNarrow - 8 + ml);
    }
  }
  int defaultWidth = view->getDefaultWidth();
  EXPECT_EQ(defaultWidth, view->textWidth() + 8);
  EXPECT_EQ(view->lines().size(), 1u);  // the default width breaks only at line breaks
}

// A word after a tab that has no room at the tab point goes to the next line, where the tab point
// has no more room than before: it starts that line instead of running past the view's edge (the
// commit window's entry showed a partition's type cut as "0x0C(FA").
TEST_F(TextView, AWordWithoutRoomAtItsTabPointStartsTheNextLineWhole) {
  const int width = 40 * xW;
  Lay(u"<tabpoint value=30><indent value=4>Type:\t0x0C(FAT32 LBA)\nNew type:\t0x1C(Hidden FAT32 LBA)\n", width);
  for (const char* word : {"0x0C(FAT32", "0x1C(Hidden", "FAT32", "LBA)"}) {
    const FXKTextWord& w = view->words()[Find(word)];
    EXPECT_LE(w.x + w.width, width - 4) << word;
  }
  EXPECT_EQ(view->words()[Find("0x0C(FAT32")].x, view->words()[Find("Type:")].x);
}

// A parent's layout asks every child its default width and then places it where it was: the text
// shown and scrolled is still the one wrapped at the view's width (the framebuffer's window move
// lays a window out that way, which left the console's text one cut line).
TEST_F(TextView, TheDefaultWidthQuestionLeavesTheTextWrappedAtItsWidth) {
  window->resize(kNarrow, 300);
  ASSERT_TRUE(view->setText(FXWString(u"The operation will move the partition and all its data to the new place.")));
  window->layout();
  const int wrapped = static_cast<int>(view->lines().size());
  ASSERT_GT(wrapped, 2);
  const FXint height = view->getContentHeight();
  view->getDefaultWidth();
  view->position(view->getX(), view->getY(), view->getWidth(), view->getHeight());
  EXPECT_EQ(view->getContentHeight(), height);
  EXPECT_EQ(static_cast<int>(view->lines().size()), wrapped);
  for (const FXKTextLine& line : view->lines()) {
    const FXKTextWord& last = view->words()[line.last];
    EXPECT_LE(last.x + last.width, view->getWidth());
  }
}

// The pixels of a typical message against the golden picture kept with the tests.
TEST_F(TextView, MessagePictureMatchesTheGoldenOne) {
  const int width = 360;
  Lay(u"<bold>The partition is in use.</bold>\nClose the programs that use it, then press "
      u"<bold>Retry</bold>. <link url=http://example.com/>More about locked volumes</link>\n"
      u"<indent value=4>Disk 1: <nowrap>12.5 GB NTFS</nowrap></indent>\n"
      u"<tabpoint value=30>Size:<tab>12 GB</tabpoint>",
      width);
  int height = view->getHeightForWidth(width);
  FXPNGImage image(application(), nullptr, IMAGE_KEEP | IMAGE_OWNED, width, height);
  image.create();
  {
    FXDCWindow dc(&image);
    dc.setForeground(view->getBackColor());
    dc.fillRectangle(0, 0, width, height);
    view->drawContent(dc, 0, 0, width, height);
  }
  image.restore();
  const char* binary = std::getenv("TABULON_BINARY_DIR");
  std::string shots = std::string(binary ? binary : ".") + "/screenshots";
  FXDir::create(shots.c_str());
  {
    FXFileStream out;
    ASSERT_TRUE(out.open((shots + "/markup-text.png").c_str(), FXStreamSave));
    ASSERT_TRUE(image.savePixels(out));
  }
  std::string golden = std::string(TABULON_GOLDEN_DIR) + "/markup-text.png";
  if (std::getenv("TABULON_UPDATE_GOLDENS")) {
    FXFileStream out;
    ASSERT_TRUE(out.open(golden.c_str(), FXStreamSave));
    ASSERT_TRUE(image.savePixels(out));
  }
  FXPNGImage expected(application());
  FXFileStream in;
  ASSERT_TRUE(in.open(golden.c_str(), FXStreamLoad)) << golden;
  ASSERT_TRUE(expected.loadPixels(in));
  ASSERT_EQ(expected.getWidth(), width);
  ASSERT_EQ(expected.getHeight(), height);
  int differing = 0;
  for (int i = 0; i < width * height; ++i) differing += expected.getData()[i] != image.getData()[i];
  // Font hinting may move a few edge pixels; a changed layout moves whole words.
  EXPECT_LT(differing, width * height / 200) << "see " << shots << "/markup-text.png";
}

namespace {
// Records the link texts a view hands to its target and answers as told.
struct LinkTarget : public FXObject {
  long handle(FXObject*, FXSelector sel, void* data) override {
    if (FXSELTYPE(sel) != SEL_COMMAND) return 0;
    std::string text;
    FXWString(static_cast<const UChar*>(data)).toUTF8String(text);
    clicked.push_back(text);
    return answer;
  }
  std::vector<std::string> clicked;
  long answer = 1;
};
}  // namespace

TEST_F(TextView, AClickOnALinkGivesItsAddressToTheTarget) {
  LinkTarget target;
  view->setTarget(&target);
  Lay(u"Read <link url=http://example.com/a>here</link> or <link>More</link>", kWide);
  auto click = [&](const std::string& word) {
    const FXKTextWord& w = view->words()[Find(word)];
    FXEvent event{};
    event.type = SEL_LEFTBUTTONPRESS;
    event.win_x = w.x + w.width / 2;
    event.win_y = view->topMargin() + view->lineHeight() / 2;
    return view->handle(view, FXSEL(SEL_LEFTBUTTONPRESS, 0), &event);
  };
  EXPECT_EQ(click("here"), 1);
  EXPECT_EQ(click("More"), 1);
  EXPECT_EQ(click("Read"), 0);  // not a link: the press is not handled
  EXPECT_EQ(target.clicked, (std::vector<std::string>{"http://example.com/a", ""}));
  // A target that does not take the click leaves it to the view, which still counts it handled.
  target.answer = 0;
  EXPECT_EQ(click("More"), 1);
  EXPECT_EQ(target.clicked.size(), 3u);
  view->setTarget(nullptr);
}

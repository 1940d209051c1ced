#pragma once
// The read-only mark-up text of dialogs and windows: a catalog text with a few tags (bold, links,
// indents, tab points, nowrap runs, alignment, simple tables) laid out into lines and drawn with the
// application's normal and bold fonts.
#include <cstdint>
#include <map>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/theme.h"

#include <unicode/brkiter.h>

enum : uint32_t {
  STYLE_RIGHT = 0x1,
  STYLE_CENTER = 0x2,
  STYLE_JUSTIFY = 0x4,
  STYLE_COLUMN = 0x8,
  STYLE_BOLD = 0x20,
  STYLE_UNDERLINE = 0x80,
  STYLE_LINK = 0x100,
  STYLE_INDENT = 0x200,
  STYLE_NOWRAP = 0x400,
  STYLE_TABLE = 0x800,
};

enum : uint32_t {
  WORD_HARDBREAK = 0x1,
  WORD_SOFTBREAK = 0x2,
  WORD_GLUED = 0x4,
  WORD_TRAILINGSPACE = 0x8,
  WORD_AFTERTAB = 0x10,
  WORD_AFTERCOLUMN = 0x20,
};

// Options of the view, above the scroll area's own bits.
enum : FX::FXuint {
  TEXTVIEW_BASECOLOR = FX::SCROLLERS_DONT_TRACK << 1,  // dialog colour behind the text
  TEXTVIEW_JUSTIFY = FX::SCROLLERS_DONT_TRACK << 2,    // every text starts justified
};

struct markup_tag;

struct FXKTextStyle {
  uint32_t bits = 0;
  int32_t textColor = -1;  // -1: the view's text colour
  int32_t backColor = -1;  // always the view's background
  uint32_t indent = 4;     // in widths of "x"
  uint32_t tabPoint = 8;
  uint32_t tableWidth = 0;
  uint32_t tablePad = 2;
  uint32_t linkIndex = 0;
};

struct FXKTextWord {
  int32_t start;
  int32_t end;
  int32_t x;
  int32_t width;
  uint32_t bits;
};

struct FXKTextLine {
  int32_t first;
  int32_t last;
};

class FXKTextView : public FX::FXScrollArea, public FXKPainted {
  FXDECLARE(FXKTextView)
 public:
  enum { ID_OPENLINK = FX::FXScrollArea::ID_LAST, ID_LAST };

  FXKTextView(FX::FXComposite* parent, FX::FXObject* target = nullptr, FX::FXSelector message = 0,
              FX::FXuint options = 0, FX::FXint x = 0, FX::FXint y = 0, FX::FXint width = 0, FX::FXint height = 0);
  ~FXKTextView() override;

  void create() override;
  bool setText(const FXWString& markup);
  virtual void relayout();

  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  FX::FXint getHeightForWidth(FX::FXint width) override;
  FX::FXint getContentWidth() override;
  FX::FXint getContentHeight() override;
  void layout() override;
  // The widest the view asks its parent for: longer lines wrap there, and the default height is
  // that of the wrapped text (0: as wide as the longest line).
  void setMaximumWidth(FX::FXint width);
  FX::FXint maximumWidth() const { return maximumWidth_; }
  void resize(FX::FXint width, FX::FXint height) override;
  void position(FX::FXint x, FX::FXint y, FX::FXint width, FX::FXint height) override;
  bool canFocus() const override;

  // Draws the lines meeting the rectangle; the paint handler and image read-backs share it.
  void drawContent(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint width, FX::FXint height);

  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onCmdOpenLink(FX::FXObject*, FX::FXSelector, void*);
  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
  long onHotKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onHotKeyRelease(FX::FXObject*, FX::FXSelector, void*);

  // What the layout made, for owners that size around it and for checks.
  const FXWString& plainText() const { return text_; }
  const std::vector<FXKTextWord>& words() const { return words_; }
  const std::vector<FXKTextLine>& lines() const { return lines_; }
  const std::vector<FXWString>& links() const { return links_; }
  const FXKTextStyle& styleAt(int32_t position) const;
  FX::FXint textWidth() const { return contentWidth_; }
  FX::FXint hardLineCount() const { return hardLines_; }
  FX::FXint lineHeight() const;
  FX::FXint leftMargin() const { return marginLeft_; }
  FX::FXint topMargin() const { return marginTop_; }
  // The word under a point of the view, -1 when none.
  int wordAt(FX::FXint px, FX::FXint py) const;

  static constexpr FX::FXint kUnboundedWidth = 2147483647;

 protected:
  FXKTextView() = default;

 private:
  void applyTag(const markup_tag& markup, const FXWString& attributes, const FXWString& source, int after);
  void cutWords(icu::BreakIterator* breaks);
  FX::FXint measure(const FXKTextWord& word) const;
  void alignLine(int first, int last, const FXKTextStyle& style, int blanks);
  void setWrapWidth(FX::FXint width);
  bool stepScroll(FX::FXuint key, bool press);

  FX::FXFont* normalFont_ = nullptr;
  FX::FXFont* boldFont_ = nullptr;
  FX::FXColor textColor_ = 0;
  FX::FXColor linkColor_ = FXRGB(0, 0, 255);
  FX::FXint contentWidth_ = 0;
  FX::FXint lineCount_ = 0;
  FX::FXint hardLines_ = 1;
  FX::FXint wrapWidth_ = 0;
  FX::FXint maximumWidth_ = 0;
  FX::FXint marginLeft_ = 4, marginRight_ = 4, marginTop_ = 4, marginBottom_ = 4;
  FXWString text_;
  FXKTextStyle current_;
  std::map<int32_t, FXKTextStyle> styles_;
  std::vector<FXKTextWord> words_;
  std::vector<FXKTextLine> lines_;
  std::vector<FXWString> links_;
  FX::FXHotKey hotKey_ = 0;
  bool stale_ = true;
  bool laidOutOnce_ = false;
};

#pragma once
// Light-weight drawable elements inside one scrolling window: a view is one toolkit window that
// holds a tree of terminals (rectangles that lay out, draw and answer hit tests) under containers,
// rather than one toolkit window per row or box.
#include <list>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKContainer;
class FXKContainerWindow;

// A drawing context with a moved origin: the toolkit's contexts draw in window coordinates only.
struct FXKPaint {
  FX::FXDC& dc;
  FX::FXint ox = 0, oy = 0;
  FX::FXRegion clip;  // what is still to be painted, window coordinates

  void fill(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) { dc.fillRectangle(ox + x, oy + y, w, h); }
  void text(FX::FXint x, FX::FXint y, const FX::FXString& s) { dc.drawText(ox + x, oy + y, s); }
  void imageText(FX::FXint x, FX::FXint y, const FX::FXString& s) { dc.drawImageText(ox + x, oy + y, s); }
  void point(FX::FXint x, FX::FXint y) { dc.drawPoint(ox + x, oy + y); }
  void focus(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) { dc.drawFocusRectangle(ox + x, oy + y, w, h); }
  // Clips to a rectangle in local coordinates, within what is still to be painted.
  void clipTo(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) {
    dc.setClipRegion(clip * FX::FXRegion(ox + x, oy + y, w, h));
  }
};

class FXKTerminal : public FX::FXObject {
  FXDECLARE(FXKTerminal)
 public:
  static constexpr FX::FXuint FLAG_LAYOUT = 0x2, FLAG_CREATED = 0x20;
  enum Direction { LEFT = 0, RIGHT = 1, UP = 2, DOWN = 3 };

  FXKTerminal() = default;
  explicit FXKTerminal(FXKContainer* parent);
  explicit FXKTerminal(FXKContainerWindow* window);
  ~FXKTerminal() override;
  FXKTerminal(const FXKTerminal&) = delete;
  FXKTerminal& operator=(const FXKTerminal&) = delete;

  virtual FXKTerminal* hitTest(FX::FXint x, FX::FXint y);
  virtual void create() { flags |= FLAG_CREATED; }
  virtual void destroy() {}
  virtual FX::FXint getDefaultWidth() { return 1; }
  virtual FX::FXint getHeightForWidth(FX::FXint) { return 1; }
  virtual void position(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  virtual void recalc();
  virtual bool isItem() const { return true; }
  virtual FXKContainerWindow* toWindow(FX::FXPoint& point) const;
  virtual void getDirectedRect(FX::FXRectangle& rect, int direction) const;
  // Rates this terminal as the next one from `search` (a directed rectangle) and keeps it in
  // best/bestDistance/tieBreak when it is nearer.
  virtual void rateCandidate(const FX::FXRectangle& search, int direction, FXKTerminal*& best, FX::FXint& bestDistance,
                             FX::FXint& tieBreak);
  virtual void layout() { flags &= ~FLAG_LAYOUT; }
  virtual void draw(FXKPaint& paint, const FX::FXRectangle& rect);

  FXKContainerWindow* getWindow() const;
  void update(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) const;
  void update() const { update(0, 0, w, h); }
  bool contains(FX::FXint px, FX::FXint py) const {
    return static_cast<FX::FXshort>(px) >= x && static_cast<FX::FXshort>(px) < static_cast<FX::FXshort>(x + w) &&
           static_cast<FX::FXshort>(py) >= y && static_cast<FX::FXshort>(py) < static_cast<FX::FXshort>(y + h);
  }
  FXKContainer* getContainer() const { return container; }

  FXKContainer* container = nullptr;
  FX::FXshort x = 0, y = 0, w = 0, h = 0;
  FX::FXuint flags = FLAG_LAYOUT;
};

class FXKContainer : public FXKTerminal {
  FXDECLARE(FXKContainer)
 public:
  FXKContainer() = default;
  explicit FXKContainer(FXKContainer* parent) : FXKTerminal(parent) {}
  explicit FXKContainer(FXKContainerWindow* owner) : FXKTerminal(owner) {}
  ~FXKContainer() override;

  FXKTerminal* hitTest(FX::FXint x, FX::FXint y) override;
  void create() override;
  void destroy() override;
  void recalc() override;
  bool isItem() const override { return false; }
  FXKContainerWindow* toWindow(FX::FXPoint& point) const override;
  void draw(FXKPaint& paint, const FX::FXRectangle& rect) override;
  virtual void drawBackground(FXKPaint& paint, const FX::FXRectangle& rect);

  void appendChild(FXKTerminal* child);
  void insertChild(FXKTerminal* before, FXKTerminal* child);
  void removeChild(FXKTerminal* child);
  void deleteChildren();
  const std::list<FXKTerminal*>& children() const { return children_; }
  std::list<FXKTerminal*>& children() { return children_; }

  FXKContainerWindow* window = nullptr;

 private:
  std::list<FXKTerminal*> children_;
};

class FXKContainerWindow : public FX::FXScrollArea, public FXKPainted {
  FXDECLARE(FXKContainerWindow)
 public:
  FXKContainerWindow(FX::FXComposite* parent, FX::FXuint options, FX::FXint x = 0, FX::FXint y = 0, FX::FXint w = 0,
                     FX::FXint h = 0);
  ~FXKContainerWindow() override;

  void create() override;
  void destroy() override;
  void layout() override;
  FX::FXint getDefaultWidth() override { return root.getDefaultWidth(); }
  FX::FXint getDefaultHeight() override { return root.getHeightForWidth(-1); }
  FX::FXint getContentWidth() override;
  FX::FXint getContentHeight() override;

  virtual FXKTerminal* terminalAt(FX::FXint x, FX::FXint y);
  virtual void toWindowPoint(FX::FXPoint& point) const;
  virtual void drawBackground(FXKPaint& paint, const FX::FXRectangle& rect);

  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  FXKContainer& rootContainer() { return root; }

 protected:
  FXKContainerWindow() = default;
  FXKContainer root;
};

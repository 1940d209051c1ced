#pragma once
// The "Details" panel of the explorer bar: the browser's current item with its icon and name, a
// subtitle (its type, or a disk's model), its size, and for a disk or a partition a pie chart with
// a legend: a partition's used and free space, a disk's partitions in their kind colours.
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKBrowser;
class FXKBrowserItem;
class FXKPvBrowser;

// An elliptic pie with a ten-pixel rim. Angles are in 1/64 degree; slices go clockwise from three
// o'clock and what they leave is drawn in the rest colour. A picture with see-through parts, shared
// by every pie, is laid over the drawn pie: it shades the rim and lights the top face.
class FXKPieChart : public FX::FXWindow {
  FXDECLARE(FXKPieChart)
 public:
  struct Slice {
    int angle;
    FX::FXColor color;
  };
  // The used colour (the rest of a partition's pie) and the free one.
  static constexpr FX::FXColor kUsed = 0xffff00ff, kFree = 0xff00ff00;

  // The overlay picture's name in the program's data, and its size (the size a pie asks for before
  // it has the picture).
  static constexpr const char* kOverlayPicture = "pie_overlay.png";
  static constexpr FX::FXint kOverlayWidth = 141, kOverlayHeight = 78;

  explicit FXKPieChart(FX::FXComposite* container, FX::FXuint opts = 0);
  void create() override;
  void destroy() override;
  // The overlay's size.
  FX::FXint getDefaultWidth() override { return overlay_ ? overlay_->getWidth() : kOverlayWidth; }
  FX::FXint getDefaultHeight() override { return overlay_ ? overlay_->getHeight() : kOverlayHeight; }
  // A slice of angle 0 is not added.
  void addSlice(int angle, FX::FXColor color);
  void clearSlices();
  void setRestColor(FX::FXColor color);
  const std::vector<Slice>& slices() const { return slices_; }
  FX::FXColor restColor() const { return rest_; }
  // The application's overlay picture from the pie's create on; none without an application.
  FX::FXIcon* overlay() const { return overlay_; }

  long onPaint(FX::FXObject*, FX::FXSelector, void*);
  long onThemeChanged(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPieChart() = default;

 private:
  // The pie without its overlay.
  void drawPie(FX::FXDCWindow& dc);
  // The pie with its overlay, put together into picture_.
  FX::FXImage* compose();
  // A slice or a colour changed: the kept picture goes and the window repaints.
  void changed();

  std::vector<Slice> slices_;
  FX::FXColor rest_ = kUsed;
  FX::FXIcon* overlay_ = nullptr;
  // The pie with its overlay as last put together, and the back colour it was put together on:
  // kept for repaints until the pie changes, as reading the drawn pie back waits for the display.
  FXKKeptLook picture_;
};

// A preview of one browser item, as a preview panel shows it.
class FXKPreview : public FX::FXPacker {
  FXDECLARE_ABSTRACT(FXKPreview)
 public:
  FXKPreview(FX::FXComposite* container, FXKBrowser* browser, FX::FXuint opts = 0);
  // Shows the item; none: the preview hides.
  virtual void setItem(const FXKBrowserItem* item) = 0;
  virtual void clearLegend() {}
  // The shown children from top to bottom, each with its height for the preview's width; a child
  // with the fill-y hint takes what is left.
  void layout() override;
  FX::FXint getHeightForWidth(FX::FXint w) override;
  FX::FXint getDefaultHeight() override;

 protected:
  FXKPreview() = default;
  FXKBrowser* browser_ = nullptr;
};

// Follows the browser's current item and keeps one preview child of the class the item asks for
// (made again only when that class changes), at once or after a delay.
class FXKPreviewPanel : public FX::FXComposite {
  FXDECLARE(FXKPreviewPanel)
 public:
  using Factory = FXKPreview* (*)(FXKPreviewPanel* panel, FXKBrowser* browser);
  enum { ID_UPDATE = 58 };

  FXKPreviewPanel(FX::FXComposite* container, FXKBrowser* browser, FX::FXuint opts = 0, FX::FXint x = 0,
                  FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKPreviewPanel() override;
  void create() override;
  void destroy() override;
  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  FX::FXint getHeightForWidth(FX::FXint w) override;
  void refresh(uint32_t mask);
  // The preview for the item (none: the current item, if any), or none to keep the one there is.
  virtual Factory previewFactory(const FXKBrowserItem* item) { return nullptr; }
  FXKPreview* preview() const { return preview_; }
  // Milliseconds between a change of the current item and the preview's update; 0: at once.
  void setDelay(FX::FXuint ms) { delay_ = ms; }

  long onBrowser(FX::FXObject*, FX::FXSelector, void*);
  long onUpdateTimer(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPreviewPanel() = default;
  // Makes the preview of that factory now (before any item), in place of the one there is.
  void makePreview(Factory factory);
  FXKBrowser* browser_ = nullptr;

 private:
  FXKPreview* preview_ = nullptr;
  Factory factory_ = nullptr;
  FX::FXuint delay_ = 0;
  bool timer_ = false;
};

class FXKPvPreview : public FXKPreview {
  FXDECLARE(FXKPvPreview)
 public:
  FXKPvPreview(FX::FXComposite* container, FXKPvBrowser* browser, FX::FXuint opts = 0);
  ~FXKPvPreview() override;
  void create() override;
  void destroy() override;
  // Colours changed: the pie is filled again.
  void refresh(uint32_t mask);
  void setItem(const FXKBrowserItem* item) override;
  void clearLegend() override;
  FXKPieChart* pie() const { return pie_; }
  FX::FXLabel* title() const { return title_; }
  FX::FXLabel* subtitle() const { return subtitle_; }
  FX::FXLabel* text() const { return text_; }
  FX::FXMatrix* legend() const { return legend_; }
  // Makes the partition manager's preview (a preview panel's factory).
  static FXKPreview* make(FXKPreviewPanel* panel, FXKBrowser* browser);

  long onBrowser(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvPreview() = default;

 private:
  void legendRow(FX::FXColor color, bool well, const FXWString& label, const FXWString& value);
  void fillPie(const FXKBrowserItem* item);
  FXKPvBrowser* pvBrowser() const;

  FX::FXLabel* title_ = nullptr;
  FX::FXLabel* subtitle_ = nullptr;
  FX::FXLabel* text_ = nullptr;
  FX::FXVerticalFrame* pie_frame_ = nullptr;
  FX::FXMatrix* legend_ = nullptr;
  FXKPieChart* pie_ = nullptr;
  // The item the pie shows.
  std::unique_ptr<FXKBrowserItem> shown_;
};

// The "Details" panel: always the partition manager's preview; its parent (the group box around
// it) hides while the browser has no current item.
class FXKPvPreviewPanel : public FXKPreviewPanel {
  FXDECLARE(FXKPvPreviewPanel)
 public:
  FXKPvPreviewPanel(FX::FXComposite* container, FXKPvBrowser* browser, FX::FXuint opts = 0);
  Factory previewFactory(const FXKBrowserItem* item) override;
  long onCmdIgnored(FX::FXObject*, FX::FXSelector, void*) { return 0; }

 protected:
  FXKPvPreviewPanel() = default;
};

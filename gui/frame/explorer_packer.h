#pragma once
// The tool dock at the top of the main window: a packer that stacks its children in rows, a new row
// beginning at each tool-bar tab, and the tab itself, which folds away the row's content. Under the
// image theme the dock is painted from a picture of its own and the tab from its three pictures (a
// face when open, a face when folded, a grip dot); under the classic paint both keep the classic look.
#include <memory>
#include <set>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKExplorerPacker : public FX::FXPacker, public FXKPainted {
  FXDECLARE(FXKExplorerPacker)
 public:
  FXK_PAINTED_HANDLERS
  // What a tab sends the packer when it folds or opens: the packer lays its rows out again.
  enum { ID_REBUILD_ROWS = 58 };

  FXKExplorerPacker(FX::FXComposite* container, FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0,
                    FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = 0, FX::FXint pr = 0, FX::FXint pt = 0,
                    FX::FXint pb = 0, FX::FXint hs = 0, FX::FXint vs = 0);

  void layout() override;
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;
  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;
  bool drawThemed(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  // The children that begin a row.
  const std::set<FX::FXWindow*>& rowStarts();
  // The dock's picture (320 x 13), loaded on first use and kept; null when the data lacks it.
  static FX::FXImage* picture(FX::FXApp* app);

  long onCmdRebuildRows(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerPacker() = default;

 private:
  // Rows of shown children, each child at its place and size for the inner width `room`.
  struct Placed {
    FX::FXWindow* child;
    FX::FXint x, y, w, h;
  };
  std::vector<Placed> placeRows(FX::FXint room);
  // The shown children, cut into rows at the row starts.
  std::vector<std::vector<FX::FXWindow*>> shownRows();
  std::set<FX::FXWindow*> row_starts_;
  // The themed look at the present size, kept on the server.
  FXKKeptLook look_;
};

// The toolkit's tool-bar tab as the dock makes it. Open, it is a strip of 9 pixels beside the
// window after it, as tall as that window; folded, that window is hidden and the tab lies flat, 9
// pixels high. An upright tab (TOOLBARTAB_VERTICAL) and the classic paint keep the toolkit's look.
class FXKToolbarTab : public FX::FXToolBarTab {
  FXDECLARE(FXKToolbarTab)
 public:
  FXKToolbarTab(FX::FXComposite* container, FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0,
                FX::FXuint opts = FX::FRAME_RAISED);

  // The toolkit takes the height beside the window after the tab from that window's present size,
  // which is not known before the first layout: the tab answers that window's default size instead.
  FX::FXint getDefaultWidth() override;
  FX::FXint getDefaultHeight() override;

  enum Picture {
    PICTURE_OPEN,    // 9 x 92: four cells of 9 x 23 by state
    PICTURE_FOLDED,  // 23 x 36: four cells of 23 x 9 by state
    PICTURE_DOT,     // 3 x 3
    PICTURE_COUNT
  };
  // Loaded on first use and kept for the rest of the run; null when the data lacks it.
  static FX::FXImage* picture(FX::FXApp* app, Picture which);
  // The state cell the face shows: 2 held down, else 3 disabled, 1 under the pointer, 0.
  FX::FXint lookState();
  bool held() const { return down != 0; }
  // Where the grip dots start along a tab of length `length`, 5 pixels apart; none when it is too short.
  static std::vector<FX::FXint> gripDots(FX::FXint length);
  // The themed look over dc; false when a picture is missing.
  bool drawPictures(FX::FXDCWindow& dc);

  long onPaint(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKToolbarTab() = default;
};

#pragma once
// A horizontal range bar: a track standing for the units 0..total with a body over [begin, end]
// that can be dragged by its left edge, its right edge or as a whole, each by option, never
// shorter than minLength nor longer than maxLength. FXKPvResizer is the one of the resize, move,
// copy and create dialogs: its track is the free area around the partition being edited, its body
// that partition, and each drag step commands the engine's open context and redraws from the
// engine's answer, so the bar always shows what the engine accepts.
#include <cstdint>
#include <memory>

#include "engine/typed/open_operation.h"
#include "gui/fox.h"
#include "gui/theme/theme.h"
#include "gui/refresh.h"

class FXKPvBrowserItem;

class FXKFollowBox : public FX::FXFrame, public FXKPainted {
  FXDECLARE(FXKFollowBox)
 public:
  enum : FX::FXuint {
    FOLLOWBOX_RIGHT = 0x100000,  // the right edge can be dragged
    FOLLOWBOX_LEFT = 0x200000,   // the left edge can be dragged
    FOLLOWBOX_MOVE = 0x400000,   // the body can be dragged as a whole
  };
  // What lies under a point.
  enum Part { PART_LEFT_EDGE = 0, PART_RIGHT_EDGE = 1, PART_BODY = 2, PART_LEFT_MARGIN = 3, PART_RIGHT_MARGIN = 4,
              PART_NONE = 5 };

  FXKFollowBox(FX::FXComposite* parent_window, FX::FXObject* target = nullptr, FX::FXSelector id = 0,
               FX::FXuint opts = FOLLOWBOX_LEFT | FOLLOWBOX_RIGHT | FOLLOWBOX_MOVE | FX::FRAME_SUNKEN, FX::FXint x = 0,
               FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKFollowBox() override;

  void create() override;
  void destroy() override;
  void layout() override;
  FX::FXint getDefaultHeight() override;
  bool drawClassic(FX::FXDCWindow& dc, const FX::FXRectangle& rect) override;

  // Each answers whether anything changed.
  virtual bool setBegin(int64_t v);
  virtual bool setEnd(int64_t v);
  virtual bool setLength(int64_t n);
  // The body dragged as a whole to begin u, its length kept.
  virtual bool moveBody(int64_t u);
  virtual bool commitDrag();
  virtual int minBodyPixels() { return 10; }
  virtual void drawBody(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  virtual void drawLeftMargin(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  virtual void drawRightMargin(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  virtual void drawGrip(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  virtual void drawFree(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  virtual Part hitTest(FX::FXint x, FX::FXint y);
  // The begin (left edge or whole body) or the end (right edge alone), as the options allow.
  virtual void setValue(int64_t v);
  void setRange(int64_t lo, int64_t hi);
  // The track's units, without the limits of the body.
  void setTotal(int64_t units);

  int64_t getBegin() const { return begin; }
  int64_t getEnd() const { return end; }
  int64_t getTotal() const { return total; }
  int64_t getMinLength() const { return minLength; }
  int64_t getMaxLength() const { return maxLength; }
  FX::FXint getBodyX() const { return bodyX; }
  FX::FXint getBodyWidth() const { return bodyWidth; }
  FX::FXint getTrackX() const { return trackX; }
  FX::FXint getTrackWidth() const { return trackWidth; }
  int getDragMode() const { return dragMode; }
  FX::FXint borderWidth() const { return border; }

  long onPaint(FX::FXObject*, FX::FXSelector, void* ptr) { return paintEvent(ptr); }
  long onMotion(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnPress(FX::FXObject*, FX::FXSelector, void*);
  long onLeftBtnRelease(FX::FXObject*, FX::FXSelector, void*);
  long onCmdSetIntValue(FX::FXObject*, FX::FXSelector, void*);
  long onCmdGetIntValue(FX::FXObject*, FX::FXSelector, void*);
  long onCmdSetIntRange(FX::FXObject*, FX::FXSelector, void*);
  long onCmdGetIntRange(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKFollowBox() = default;
  // Places the track and the body in pixels from the units, repainting what moved.
  void recalcLayout();
  void setCursors(FX::FXCursor* normal, FX::FXCursor* drag);
  // A drag step changed something: the target hears it.
  void tellChanged();

  int64_t begin = 10000;
  int64_t end = 15000;
  int64_t minLength = 4000;
  int64_t maxLength = 20000;
  int64_t total = 20000;
  FX::FXint leftMargin = 10;
  FX::FXint rightMargin = 10;
  FX::FXint leftHandle = 0;
  FX::FXint rightHandle = 0;
  FX::FXint bodyX = 0;
  FX::FXint bodyWidth = 0;
  FX::FXint trackWidth = 0;
  FX::FXint trackX = 0;
  FX::FXint trackEnd = 0;
  int dragMode = PART_NONE;
  FX::FXint dragOffset = 0;
  FX::FXColor hatchColor = 0;
  FX::FXColor fillColor = 0;
  FX::FXColor gripLight = 0;
  FX::FXColor gripDark = 0;
  FX::FXFont* font = nullptr;
};

// The follow box over the engine's open operation context: the track is the free area
// (ENGINE_FREE_BEGIN, ENGINE_FREE_SIZE) in sectors, the body the partition (ENGINE_FULL_BEGIN,
// ENGINE_FULL_SIZE), the length limits the engine's minimum and maximum.
class FXKPvResizer : public FXKFollowBox, public FXKRefreshable {
  FXDECLARE(FXKPvResizer)
 public:
  FXKPvResizer(FX::FXComposite* parent_window, FX::FXObject* target = nullptr, FX::FXSelector id = 0,
               FX::FXuint opts = FOLLOWBOX_LEFT | FOLLOWBOX_RIGHT | FOLLOWBOX_MOVE | FX::FRAME_SUNKEN, FX::FXint x = 0,
               FX::FXint y = 0, FX::FXint w = 0, FX::FXint h = 0);
  ~FXKPvResizer() override;

  void create() override;
  FX::FXint getDefaultHeight() override;
  // Mask bits 0x1 or 0x10: the partition drawn in the body is read again; 0x100 or 0x400: the
  // track, the body and the limits are read again from the engine.
  void refresh(uint32_t mask) override;

  bool setBegin(int64_t v) override;
  bool setEnd(int64_t v) override;
  bool setLength(int64_t n) override;
  bool moveBody(int64_t u) override;
  bool commitDrag() override;
  int minBodyPixels() override { return 4; }
  void drawBody(FX::FXDC& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) override;

  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*) { return 1006; }

 protected:
  FXKPvResizer() = default;
  // After a command: false when the engine could not fill the context (nothing shown changes).
  bool readBack();
  // Commands a begin or size and reads the engine's answer back; false when refused.
  bool command(OperationValue which, int64_t value);

  std::unique_ptr<FXKPvBrowserItem> item;
  FX::FXColor bodyColor = 0;
  FXWString bodyName, bodySize;
  int64_t unitSectors = 1;
};

#pragma once
// The window tree: shaped windows with stacking and drop shadows, hit testing, and the painted
// region that drives exposure.
#include <cstdint>

#include "framebuffer/graphics/region.h"

class GrContext;
struct GrEvent;

enum : uint32_t {
  GrWindowMapped = 0x1,
  GrWindowRepaintMark = 0x4,
  GrWindowShadowOn = 0x8,
};

class GrWindow {
 public:
  GrWindow(GrWindow* parent, int32_t x, int32_t y, int32_t width, int32_t height, void* user);
  ~GrWindow();
  GrWindow(const GrWindow&) = delete;
  GrWindow& operator=(const GrWindow&) = delete;

  void Show();
  void Hide();
  void Move(int32_t x, int32_t y);
  void SetShape(const GrRegion& region);  // window coordinates
  void SetShadow(bool on);
  void Raise();
  void Lower();
  void Reparent(GrWindow* parent);
  void Invalidate(const GrRect& r);  // window coordinates
  void InvalidateTree(bool force);
  GrContext* GetContext();
  void ReleaseContext(GrContext* context);
  GrContext* CreateUnclippedContext();

  void GetVisibleRegion(GrRegion& out, const GrWindow* stop, bool rootIsPainted, bool withShadow) const;
  bool IsRepaintMarked() const;
  void ClearRepaintMarks();  // the marks of the marked children's subtrees
  bool Mapped() const { return flags & GrWindowMapped; }

  void* user = nullptr;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  GrRegion shape;
  GrRegion* shadow = nullptr;
  GrContext* redirect = nullptr;
  uint32_t flags = 0;
  GrWindow* parent = nullptr;
  GrWindow* firstChild = nullptr;
  GrWindow* lastChild = nullptr;
  GrWindow* prev = nullptr;
  GrWindow* next = nullptr;

 private:
  friend void GrInitRootWindow(int32_t width, int32_t height);
  GrWindow() = default;  // the root
  void Link(GrWindow* parent);
  void Unlink();
  void MoveTree(int32_t dx, int32_t dy);
  void MakeShadow();
  void SendRect(uint32_t type);
};

GrWindow* GrGetRootWindow();
void GrInitRootWindow(int32_t width, int32_t height);  // screen size, mapped
GrWindow* GrWindowAt(int32_t x, int32_t y, bool withShadow);
bool GrNextExposure(GrEvent* event);
// Cuts the area to the exposed window's part (screen coordinates) and fills the event.
void GrBuildExposure(GrRegion& area, GrEvent* event, bool withShadow);
void GrDrawShadow(GrWindow* w, const GrRegion& part);
void GrShadeArea(const GrRect& rect, const GrRegion& area);
// The screen area that is up to date; everything else is handed out by GrNextExposure.
GrRegion& GrPaintedRegion();
// The exact area of the last exposure GrNextExposure handed out, in screen coordinates (shadow
// part included): the toolkit paints the bounds, tests and benchmarks read the area.
const GrRegion& GrLastExposedArea();

/*
 * Shows a body with optional grips on a track and lets the mouse drag it, then binds that box to
 * the partition of the open operation. Positions are kept in units (begin, end, total) and
 * recalcLayout turns them into pixels, which hit testing, dragging and painting share. A press
 * fixes the drag mode and offset, motion turns the pointer back into units and calls a setter, and
 * release commits. FXKPvResizer has its own setters, which send the value to the operation and
 * read back what it settled on, so create() and refresh() must fill the box first.
 */
#include "gui/views/follow_box.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/text_format.h"
#include "engine/typed/typed_engine.h"
#include "engine/typed/open_operation.h"
#include "generic/fs_kind.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/views/disk_graph.h"
#include "gui/display_text.h"
#include "gui/widgets/context_value.h"

using namespace FX;

// ---- FXKFollowBox

FXDEFMAP(FXKFollowBox) FXKFollowBoxMap[] = {
    FXMAPFUNC(SEL_PAINT, 0, FXKFollowBox::onPaint),
    FXMAPFUNC(SEL_MOTION, 0, FXKFollowBox::onMotion),
    FXMAPFUNC(SEL_LEFTBUTTONPRESS, 0, FXKFollowBox::onLeftBtnPress),
    FXMAPFUNC(SEL_LEFTBUTTONRELEASE, 0, FXKFollowBox::onLeftBtnRelease),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_SETINTVALUE, FXKFollowBox::onCmdSetIntValue),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_GETINTVALUE, FXKFollowBox::onCmdGetIntValue),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_SETINTRANGE, FXKFollowBox::onCmdSetIntRange),
    FXMAPFUNC(SEL_COMMAND, FXWindow::ID_GETINTRANGE, FXKFollowBox::onCmdGetIntRange),
};
FXIMPLEMENT(FXKFollowBox, FXFrame, FXKFollowBoxMap, ARRAYNUMBER(FXKFollowBoxMap))

FXKFollowBox::FXKFollowBox(FXComposite* parent_window, FXObject* tgt, FXSelector id, FXuint opts, FXint x, FXint y,
                           FXint w, FXint h)
    : FXFrame(parent_window, opts, x, y, w, h, 0, 0, 0, 0) {
  target = tgt;
  message = id;
  flags |= FLAG_ENABLED | FLAG_SHOWN;
  // A grip takes up pixels just when its option is set; the zero width otherwise drops out of the
  // track arithmetic, and drawClassic skips that grip.
  leftHandle = (opts & FOLLOWBOX_LEFT) ? 6 : 0;
  rightHandle = (opts & FOLLOWBOX_RIGHT) ? 6 : 0;
  hatchColor = getApp()->getBackColor();
  fillColor = getApp()->getBaseColor();
  gripLight = getApp()->getHiliteColor();
  gripDark = getApp()->getShadowColor();
  font = getApp()->getNormalFont();
}

FXKFollowBox::~FXKFollowBox() = default;

void FXKFollowBox::create() {
  FXFrame::create();
  font->create();
}

void FXKFollowBox::destroy() { FXFrame::destroy(); }

FXint FXKFollowBox::getDefaultHeight() { return 40; }

// Maps units to pixels and repaints the strips that changed. With total 1000, trackWidth 200,
// trackX 8, begin 250 and end 750, bodyX is 50 + 8 = 58 and the right edge 150 + 8 plus
// minBodyPixels().
void FXKFollowBox::recalcLayout() {
  const FXint b = border;
  const FXint m = minBodyPixels();
  trackX = b + leftMargin + leftHandle;
  // The minimum body width is taken off the track and added back to the right edge, so an empty
  // body can still be seen. At end == total the right grip then ends exactly where the right
  // margin starts.
  trackEnd = width - (2 * b + rightMargin + leftMargin + m);
  trackWidth = trackEnd - rightHandle - leftHandle;
  // Nothing to scale by: the body keeps its last place, and the divisions below are not reached.
  if (total <= 0) return;
  const FXint tw = std::max(trackWidth, 0);
  const FXint oldX = bodyX, oldRight = bodyX + bodyWidth;
  bodyX = static_cast<FXint>(begin * tw / total) + trackX;
  bodyWidth = static_cast<FXint>(end * tw / total) + trackX + m - bodyX;
  const FXint h = height - b;
  if (bodyX != oldX) {
    const FXint moved = std::abs(bodyX - oldX);
    // The strip spans the old and the new edge plus the grip beside it, so the grip's former
    // pixels are painted over as well.
    update(std::min(oldX, bodyX) - leftHandle, b, leftHandle + moved + 1, h);
    update(bodyX, b, bodyWidth, h);
  }
  const FXint right = bodyX + bodyWidth;
  if (right != oldRight) {
    const FXint moved = std::abs(right - oldRight);
    update(std::min(oldRight, right) - rightHandle, b, 2 * rightHandle + moved + 1, h);
  }
}

void FXKFollowBox::layout() {
  recalcLayout();
  flags &= ~FLAG_DIRTY;
}

// A negative total counts as 0. begin and end are left as they are, so a caller that shrinks the
// total has to set them too.
void FXKFollowBox::setTotal(int64_t units) {
  total = std::max<int64_t>(units, 0);
  recalcLayout();
}

// Moves the left edge while end stays, keeping the length within minLength and maxLength. With end
// 100 and limits 10 and 50, 95 becomes 90 and 20 becomes 50. False means that nothing changed
// after clamping.
bool FXKFollowBox::setBegin(int64_t v) {
  if (end < v || end - v < minLength) v = end - minLength;
  if (end >= v && end - v > maxLength) v = end - maxLength;
  if (v == begin) return false;
  begin = v;
  recalcLayout();
  return true;
}

// Mirror of setBegin with begin fixed: with begin 100, total 1000 and limits 10 and 50, 105
// becomes 110 and 400 becomes 150.
bool FXKFollowBox::setEnd(int64_t v) {
  v = std::min(v, total);
  if (v < begin || v - begin < minLength) v = begin + minLength;
  if (v - begin > maxLength) v = begin + maxLength;
  if (v == end) return false;
  end = v;
  recalcLayout();
  return true;
}

// The plain box has no separate length to set; onMotion ignores the result.
bool FXKFollowBox::setLength(int64_t) { return false; }

// Shifts both edges and keeps the length. With total 100 and length 30, a request for 90 stops at
// 70; a body longer than the total is held at 0.
bool FXKFollowBox::moveBody(int64_t u) {
  const int64_t length = end - begin;
  u = std::clamp<int64_t>(u, 0, std::max<int64_t>(total - length, 0));
  if (u == begin) return false;
  // The end goes first when the body moves right, so neither edge is clamped by the other.
  if (u > begin) {
    end = u + length;
    begin = u;
  } else {
    begin = u;
    end = u + length;
  }
  recalcLayout();
  return true;
}

// Called on release before the grab ends; returning false would leave the drag running.
bool FXKFollowBox::commitDrag() { return true; }

// One value can drive one edge or the whole body, so a box with a right grip and also a left grip
// or a movable body ignores it.
void FXKFollowBox::setValue(int64_t v) {
  const bool right = (options & FOLLOWBOX_RIGHT) != 0;
  if ((options & (FOLLOWBOX_LEFT | FOLLOWBOX_MOVE)) && !right) {
    const int64_t oldBegin = begin, oldEnd = end;
    setBegin(v);
    // The end follows by the distance begin really moved after clamping, not by the distance asked
    // for.
    if (options & FOLLOWBOX_MOVE) setEnd(oldEnd + begin - oldBegin);
  } else if (right && !(options & (FOLLOWBOX_LEFT | FOLLOWBOX_MOVE))) {
    setEnd(v);
  }
}

// The range limits the body's length, not its position. Both edges are set again to their present
// values so that the new limits take hold at once.
void FXKFollowBox::setRange(int64_t lo, int64_t hi) {
  if (lo == minLength && hi == maxLength) return;
  minLength = lo;
  maxLength = hi;
  if (hi - lo > total) total = hi - lo;
  setBegin(begin);
  setEnd(end);
}

// The margins are tested first and win over a grip or body that touches them. The grips lie
// outside the body, the left one ending at bodyX and the right one starting at bodyX + bodyWidth;
// free space gives PART_NONE.
FXKFollowBox::Part FXKFollowBox::hitTest(FXint x, FXint y) {
  const FXint b = border;
  if (x <= b || x > width - b || y <= b || height - 2 * b < 0) return PART_NONE;
  // Measured from the frame's inner edge, while the body's place counts from the window's.
  const FXint xi = x - b;
  if (xi <= leftMargin) return PART_LEFT_MARGIN;
  if (xi >= width - 2 * b - rightMargin) return PART_RIGHT_MARGIN;
  if (bodyX - leftHandle <= xi && xi < bodyX) return PART_LEFT_EDGE;
  if (bodyX + bodyWidth <= xi && xi < bodyX + bodyWidth + rightHandle) return PART_RIGHT_EDGE;
  if (bodyX <= xi && xi < bodyX + bodyWidth) return PART_BODY;
  return PART_NONE;
}

void FXKFollowBox::setCursors(FXCursor* normal, FXCursor* drag) {
  setDefaultCursor(normal);
  setDragCursor(drag);
}

void FXKFollowBox::tellChanged() {
  flags |= FLAG_CHANGED;
  if (target) target->tryHandle(this, FXSEL(SEL_CHANGED, message), nullptr);
}

// Without a pressed button this picks the part and cursor that a press would act on; with one it
// drags that part, even when the pointer is elsewhere by now.
long FXKFollowBox::onMotion(FXObject*, FXSelector, void* ptr) {
  const auto* ev = static_cast<const FXEvent*>(ptr);
  if (!isEnabled()) return 0;
  if (!(flags & FLAG_PRESSED)) {
    dragMode = hitTest(ev->win_x, ev->win_y);
    FXApp* a = getApp();
    if ((dragMode == PART_LEFT_EDGE && (options & FOLLOWBOX_LEFT)) ||
        (dragMode == PART_RIGHT_EDGE && (options & FOLLOWBOX_RIGHT))) {
      setCursors(a->getDefaultCursor(DEF_HSPLIT_CURSOR), a->getDefaultCursor(DEF_HSPLIT_CURSOR));
    } else if (dragMode == PART_BODY && (options & FOLLOWBOX_MOVE)) {
      setCursors(a->getDefaultCursor(DEF_MOVE_CURSOR), a->getDefaultCursor(DEF_MOVE_CURSOR));
    } else {
      setCursors(a->getDefaultCursor(DEF_ARROW_CURSOR), a->getDefaultCursor(DEF_ARROW_CURSOR));
      dragMode = PART_NONE;
    }
    flags &= ~FLAG_UPDATE;
    return 1;
  }
  if (trackWidth <= 0 || total <= 0) return 1;
  // dragOffset is chosen so that the difference is the edge's distance along the track. Pressed at
  // 70 with trackX 8 and bodyX 58, the offset is 20; moving to 90 gives 70 pixels, or 350 units of
  // 1000 on a track of 200. Multiplying before dividing keeps the fraction.
  int64_t u = std::max<int64_t>(0, ev->win_x - dragOffset) * total / trackWidth;
  bool changed = false;
  switch (dragMode) {
    case PART_RIGHT_EDGE:
      u = std::min(u, total);
      if (u != end) changed = setEnd(u);
      break;
    case PART_BODY:
      // Stops the body at the end of the track: u becomes total minus the length.
      if (end + u - begin > total) u = begin + total - end;
      if (u != begin) changed = moveBody(u);
      break;
    case PART_LEFT_EDGE: {
      u = std::min(u, end - minLength);
      u = std::max<int64_t>(u, 0);
      if (end + u - begin > total) setLength(total - u);
      // A setter may move the whole body when begin changes, as the engine does with a partition,
      // so the old end is put back to make this a resize.
      const int64_t oldEnd = end;
      if (u != begin && setBegin(u)) {
        setEnd(oldEnd);
        changed = true;
      }
      break;
    }
    default: break;
  }
  if (changed) tellChanged();
  return 1;
}

// The target sees the press first and can take it, in which case no drag starts.
long FXKFollowBox::onLeftBtnPress(FXObject*, FXSelector, void* ptr) {
  const auto* ev = static_cast<const FXEvent*>(ptr);
  if (!isEnabled()) return 0;
  flags &= ~FLAG_TIP;
  handle(this, FXSEL(SEL_FOCUS_SELF, 0), ptr);
  if (target && target->tryHandle(this, FXSEL(SEL_LEFTBUTTONPRESS, message), ptr)) return 1;
  // The hover mode of where the button went down (a press without motion before it too).
  if (dragMode == PART_NONE) {
    const Part part = hitTest(ev->win_x, ev->win_y);
    if ((part == PART_LEFT_EDGE && (options & FOLLOWBOX_LEFT)) ||
        (part == PART_RIGHT_EDGE && (options & FOLLOWBOX_RIGHT)) || (part == PART_BODY && (options & FOLLOWBOX_MOVE)))
      dragMode = part;
  }
  switch (dragMode) {
    case PART_LEFT_EDGE:
    // Left edge and body both follow bodyX, so they share an offset.
    case PART_BODY: dragOffset = ev->win_x + trackX - bodyX; break;
    // The pointer's place inside the grip is kept, so pressing without moving changes nothing.
    case PART_RIGHT_EDGE: dragOffset = ev->win_x + trackX + minBodyPixels() - bodyWidth - bodyX; break;
    default: return 1;
  }
  // The grab keeps motion and the release coming when the pointer leaves the window. Clearing
  // FLAG_UPDATE holds off FOX's GUI updates, which could otherwise overwrite the value during the
  // drag.
  grab();
  flags |= FLAG_PRESSED;
  flags &= ~FLAG_UPDATE;
  return 1;
}

long FXKFollowBox::onLeftBtnRelease(FXObject* sender, FXSelector, void* ptr) {
  if (!isEnabled()) return 0;
  const bool pressed = (flags & FLAG_PRESSED) != 0;
  if (pressed && !commitDrag()) return 1;
  ungrab();
  flags &= ~FLAG_PRESSED;
  flags |= FLAG_UPDATE;
  if (target && target->tryHandle(this, FXSEL(SEL_LEFTBUTTONRELEASE, message), ptr)) return 1;
  dragMode = PART_NONE;
  // Finds the part and cursor under the pointer again. FLAG_PRESSED has to be cleared by now, or
  // this would count as another drag step.
  onMotion(sender, FXSEL(SEL_MOTION, 0), ptr);
  return 1;
}

long FXKFollowBox::onCmdSetIntValue(FXObject*, FXSelector, void* ptr) {
  setValue(*static_cast<FXint*>(ptr));
  return 1;
}

// Gives the edge that setValue would set: begin for a left grip or a movable body, otherwise end.
long FXKFollowBox::onCmdGetIntValue(FXObject*, FXSelector, void* ptr) {
  *static_cast<FXint*>(ptr) =
      static_cast<FXint>((options & (FOLLOWBOX_LEFT | FOLLOWBOX_MOVE)) ? begin : end);
  return 1;
}

long FXKFollowBox::onCmdSetIntRange(FXObject*, FXSelector, void* ptr) {
  const auto* range = static_cast<const FXint*>(ptr);
  setRange(range[0], range[1]);
  return 1;
}

long FXKFollowBox::onCmdGetIntRange(FXObject*, FXSelector, void* ptr) {
  auto* range = static_cast<FXint*>(ptr);
  range[0] = static_cast<FXint>(minLength);
  range[1] = static_cast<FXint>(maxLength);
  return 1;
}

// ---- painting

namespace {

// Dark top and left edges with light bottom and right ones make the box look pressed in. An empty
// size draws nothing, so margins of zero width need no check by the callers.
void sunkenBox(FXDC& dc, FXColor fill, FXColor dark, FXColor light, FXint x, FXint y, FXint w, FXint h) {
  if (w <= 0 || h <= 0) return;
  dc.setForeground(fill);
  dc.fillRectangle(x, y, w, h);
  dc.setForeground(dark);
  dc.fillRectangle(x, y, w, 1);
  dc.fillRectangle(x, y, 1, h);
  dc.setForeground(light);
  dc.fillRectangle(x, y + h - 1, w, 1);
  dc.fillRectangle(x + w - 1, y, 1, h);
}

}  // namespace

void FXKFollowBox::drawBody(FXDC& dc, FXint x, FXint y, FXint w, FXint h) {
  sunkenBox(dc, fillColor, gripDark, gripLight, x, y, w, h);
}

void FXKFollowBox::drawLeftMargin(FXDC& dc, FXint x, FXint y, FXint w, FXint h) {
  sunkenBox(dc, fillColor, gripDark, gripLight, x, y, w, h);
}

void FXKFollowBox::drawRightMargin(FXDC& dc, FXint x, FXint y, FXint w, FXint h) { drawLeftMargin(dc, x, y, w, h); }

void FXKFollowBox::drawGrip(FXDC& dc, FXint x, FXint y, FXint w, FXint h) {
  sunkenBox(dc, fillColor, gripDark, gripLight, x, y, w, h);
  dc.setForeground(gripDark);
  dc.drawLine(x + w / 2 - 1, y + 3, x + w / 2 - 1, y + h - 4);
  dc.setForeground(gripLight);
  dc.drawLine(x + w / 2, y + 3, x + w / 2, y + h - 4);
}

void FXKFollowBox::drawFree(FXDC& dc, FXint x, FXint y, FXint w, FXint h) {
  if (w <= 0 || h <= 0) return;
  dc.setForeground(hatchColor);
  dc.setBackground(gripDark);
  // The pattern is anchored to the track rather than to the rectangle, so the hatching stays still
  // while the body moves over it.
  dc.setStipple(STIPPLE_8, trackX, y);
  dc.setFillStyle(FILL_OPAQUESTIPPLED);
  dc.fillRectangle(x, y, w, h);
  // The fills drawn after this one on the same dc expect solid colour.
  dc.setFillStyle(FILL_SOLID);
}

// Paints from left to right without gaps: margin, free space, grip, body, grip, free space,
// margin. Free space is left out on a side where the body reaches the end of the track.
bool FXKFollowBox::drawClassic(FXDCWindow& dc, const FXRectangle&) {
  const FXint b = border;
  const FXint h = height - 2 * b;
  dc.setForeground(backColor);
  dc.fillRectangle(0, 0, width, height);
  drawFrame(dc, 0, 0, width, height);
  if (h <= 0) return true;
  drawLeftMargin(dc, b, b, leftMargin, h);
  if (begin != 0) drawFree(dc, trackX - leftHandle, b, bodyX - (trackX - leftHandle), h);
  if (leftHandle) drawGrip(dc, bodyX - leftHandle, b, leftHandle, h);
  drawBody(dc, bodyX, b, bodyWidth, h);
  const FXint right = bodyX + bodyWidth;
  if (rightHandle) drawGrip(dc, right, b, rightHandle, h);
  if (end != total) drawFree(dc, right + rightHandle, b, width - rightMargin - b - (right + rightHandle), h);
  drawRightMargin(dc, width - b - rightMargin, b, rightMargin, h);
  return true;
}

// ---- FXKPvResizer

FXDEFMAP(FXKPvResizer) FXKPvResizerMap[] = {
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKPvResizer::onHelpTopic),
};
// Here begin and end are a copy of the open operation's values, counted from the start of the free
// area around the partition.
FXIMPLEMENT(FXKPvResizer, FXKFollowBox, FXKPvResizerMap, ARRAYNUMBER(FXKPvResizerMap))

FXKPvResizer::FXKPvResizer(FXComposite* parent_window, FXObject* tgt, FXSelector id, FXuint opts, FXint x, FXint y, FXint w,
                           FXint h)
    : FXKFollowBox(parent_window, tgt, id, opts, x, y, w, h) {
  begin = end = total = 0;
  minLength = 0;
  maxLength = 0;
}

FXKPvResizer::~FXKPvResizer() = default;

void FXKPvResizer::create() {
  FXKFollowBox::create();
  refresh(REFRESH_ALL);
}

FXint FXKPvResizer::getDefaultHeight() { return 2 * font->getFontHeight() + 24; }

bool FXKPvResizer::readBack() {
  if (!OpenOperation::isFilled()) return false;
  refresh(REFRESH_CONTROL);
  return true;
}

// True means that the value was accepted and read back, not that it was taken unchanged; the
// operation may have adjusted it.
bool FXKPvResizer::command(OperationValue which, int64_t value) {
  // Without an open context the command would reach the partition itself.
  if (!OpenOperation::isOpen()) return false;
  const bool accepted = commandContextValue(which, value);
  return accepted && readBack();
}

// Turns a place on the track into an absolute sector: with freeBegin 2048 and one sector per unit,
// 100 is sent as 2148.
bool FXKPvResizer::setBegin(int64_t v) {
  return command(OperationValue::kBegin, int64_t{ReadOpenStepPlace().freeBegin} + v * unitSectors);
}

// The operation takes a size, not an end. With begin 100, an end of 300 sends 200 units, and an
// end at or before begin sends one unit.
bool FXKPvResizer::setEnd(int64_t v) { return command(OperationValue::kSize, (std::max(v, begin + 1) - begin) * unitSectors); }

bool FXKPvResizer::setLength(int64_t n) { return command(OperationValue::kSize, n * unitSectors); }

// The engine moves a partition whose begin changes and keeps its size.
bool FXKPvResizer::moveBody(int64_t u) { return setBegin(u); }

// Sends the displayed begin once more when the drag ends and shows the outcome. It returns true
// even without a filled step, so the release can finish.
bool FXKPvResizer::commitDrag() {
  const OpenStepPlace place = ReadOpenStepPlace();
  if (!place.filled) return true;
  commandContextValue(OperationValue::kBegin, int64_t{place.freeBegin} + unitSectors * begin);
  refresh(REFRESH_CONTROL);
  return true;
}

void FXKPvResizer::refresh(uint32_t mask) {
  if (mask & (0x1 | 0x10)) {
    // The item of the selection the step was opened on; a holder without an id stands for its disk.
    EngineSelection selection = CurrentSelection();
    if (!selection.id) selection.holder = false;
    FXKPvBrowserItem* now = FXKPvBrowserItem::fromSelection(selection);
    // fromSelection hands over ownership. An equal item is thrown away so that pointers to the
    // present one stay valid; otherwise the new one replaces it, null included.
    if (now && item && item->compare(now) == 1)
      delete now;
    else
      item.reset(now);
  }
  if (mask & (0x100 | 0x400)) {
    const OpenStepPlace place = ReadOpenStepPlace();
    if (!place.filled) return;
    unitSectors = 1;
    const FXWString label =
        place.fs == FS_NONE ? FXWString() : engineTextToString(place.label.data(), static_cast<int32_t>(place.fs));
    const UChar* kindName = fileSystemName(static_cast<int32_t>(place.fs));
    // A partition without a label shows the name of its file system instead.
    bodyName = label.isEmpty() && kindName ? FXWString(kindName) : label;
    const double bytes = static_cast<double>(place.size) * static_cast<double>(place.sectorSize);
    const int unit = sizeUnitFor(bytes, 0);
    bodySize = formatSize(bytes, unit, sizeFractionDigits(bytes, unit, 1000));
    bodyColor = FXKPvBrowser::color(place.primary ? FXKPvBrowser::COLOR_PRIMARY : FXKPvBrowser::COLOR_LOGICAL);
    total = place.freeSize;
    // Widened before subtracting, then made relative: freeBegin 2048, begin 4096 and size 1000
    // give begin 2048 and end 3048.
    begin = int64_t{place.begin} - int64_t{place.freeBegin};
    end = begin + place.size;
    minLength = place.minimum;
    maxLength = place.maximum;
    recalcLayout();
    // recalcLayout repaints when an edge moves, but name, size or colour can change while the
    // edges stay.
    update(bodyX, border, bodyWidth, height - 2 * border);
  }
}

void FXKPvResizer::drawBody(FXDC& dc, FXint x, FXint y, FXint w, FXint h) {
  if (w <= 0 || h <= 0) return;
  dc.setForeground(bodyColor);
  dc.fillRectangle(x, y, w, h);
  dc.setForeground(FXRGB(0, 0, 0));
  dc.drawRectangle(x, y, w - 1, h - 1);
  // The partition's name and size, each cut to the body's width as the disk graph cuts its cells.
  const int room = w - 6;
  auto measure = [this](const FXWString& t) { return font->getTextWidth(fx(t)); };
  const FXWString upper = shortenGraphText(bodyName, measure, room);
  const FXWString lower = shortenGraphText(bodySize, measure, room);
  dc.setFont(font);
  dc.setForeground(FXRGB(255, 255, 255));
  const FXint lineHeight = font->getFontHeight();
  // Centres the two lines as one block; drawText wants the baseline, hence the ascent. With h 60,
  // line height 14 and ascent 11 the first baseline is y + 16 + 11.
  const FXint top = y + (h - 2 * lineHeight) / 2 + font->getFontAscent();
  if (!upper.isEmpty()) dc.drawText(x + 3, top, fx(upper));
  if (!lower.isEmpty()) dc.drawText(x + 3, top + lineHeight, fx(lower));
}

#pragma once
// The pointer as the toolkit delivers it to a follow box: motion, press, motion, release, and the
// places of its parts to aim at.
#include <vector>

#include "gui/views/follow_box.h"

namespace tabulon::test {

inline FX::FXEvent PointerAt(FX::FXint x, FX::FXint y) {
  FX::FXEvent ev{};
  ev.win_x = x;
  ev.win_y = y;
  ev.root_x = x;
  ev.root_y = y;
  return ev;
}

// A press at (x, y), motion to each of the places, and a release at the last.
inline void Drag(FXKFollowBox* box, FX::FXint x, FX::FXint y, const std::vector<FX::FXint>& to) {
  FX::FXEvent ev = PointerAt(x, y);
  box->handle(box, FXSEL(FX::SEL_MOTION, 0), &ev);
  box->handle(box, FXSEL(FX::SEL_LEFTBUTTONPRESS, 0), &ev);
  for (FX::FXint tx : to) {
    ev = PointerAt(tx, y);
    box->handle(box, FXSEL(FX::SEL_MOTION, 0), &ev);
  }
  box->handle(box, FXSEL(FX::SEL_LEFTBUTTONRELEASE, 0), &ev);
}

// Window x of the middle of the left grip, the right grip and the body (the hit test counts from
// the frame's inner edge).
inline FX::FXint LeftGrip(FXKFollowBox* b) { return b->getBodyX() - 3 + b->borderWidth(); }
inline FX::FXint RightGrip(FXKFollowBox* b) { return b->getBodyX() + b->getBodyWidth() + 3 + b->borderWidth(); }
inline FX::FXint Body(FXKFollowBox* b) { return b->getBodyX() + b->getBodyWidth() / 2 + b->borderWidth(); }

// Drags a part well past either end of the box, with a few steps on the way.
inline void DragFar(FXKFollowBox* box, FX::FXint x, int toward) {
  const FX::FXint far = toward > 0 ? box->getWidth() + 200 : -200;
  Drag(box, x, box->getHeight() / 2, {x + toward * 5, x + toward * 40, far});
}

}  // namespace tabulon::test

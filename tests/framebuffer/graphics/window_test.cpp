// The window tree: exposure regions judged against a pixel-by-pixel model of the same tree, the
// picture after every exposure is painted, and the documented edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/window.h"
#include "tests/support/memory_screen.h"

namespace {

using tabulon::test::MemoryScreen;

// Kept small because the model evaluates all 3072 pixels, several times over, for each operation.
constexpr int W = 64, H = 48;

std::vector<GrEvent> sent;
void RecordingSink(GrEvent* e) { sent.push_back(*e); }

void PaintingSink(GrEvent* e) {
  sent.push_back(*e);
  tabulon::test::PaintExposure(e);
}

// One window of the model. Both rectangles are in screen coordinates with exclusive right and
// bottom edges; a hole of zero size means none.
struct Node {
  GrWindow* w = nullptr;  // null for the root (its GrWindow is the layer's)
  Node* parent = nullptr;
  std::vector<Node*> kids;  // front = top
  GrRect r{0, 0, 0, 0};
  GrRect hole{0, 0, 0, 0};
  bool mapped = false;
  bool shadow = false;
  uint32_t colour = 0;
  GrWindow* Win() const { return w ? w : GrGetRootWindow(); }
};

bool In(const GrRect& r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

// The same tree, evaluated one pixel at a time.
struct Model {
  Node root;
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<bool> painted = std::vector<bool>(W * H, false);

  bool Shape(const Node& n, int x, int y) const { return In(n.r, x, y) && !In(n.hole, x, y); }
  // The shadow is the shape moved 5 right and 5 down, less the shape itself. A window over 10 to
  // 20 both ways shades (22,17), because (17,12) is inside it.
  bool ShadowAt(const Node& n, int x, int y) const { return n.shadow && Shape(n, x - 5, y - 5) && !Shape(n, x, y); }

  // Whether the pixel is n's to show. Children in front of stop cover it: a null stop lets all
  // mapped children cover, leaving n's own part, while First(n) lets none, giving n with its whole
  // subtree. rootPainted limits the answer to pixels already painted; withShadow makes shadows
  // count both as area and as cover.
  bool Vis(const Node& n, const Node* stop, bool rootPainted, bool withShadow, int x, int y) const {
    if (&n != &root && !n.mapped) return false;
    bool v;
    // The parent is asked with n as the stop, so just the siblings above n hide it, and so on up
    // to the root.
    if (&n == &root) v = x >= 0 && y >= 0 && x < W && y < H && (!rootPainted || painted[y * W + x]);
    else v = Vis(*n.parent, &n, rootPainted, withShadow, x, y) && (Shape(n, x, y) || (withShadow && ShadowAt(n, x, y)));
    if (!v) return false;
    for (const Node* k : n.kids) {
      if (k == stop) break;
      if (k->mapped && (Shape(*k, x, y) || (withShadow && ShadowAt(*k, x, y)))) return false;
    }
    return true;
  }
  const Node* First(const Node& n) const { return n.kids.empty() ? nullptr : n.kids.front(); }
  // Marks what n and its descendants show as unpainted. n's own shadow flag decides whether
  // shadows count at all, those of its ancestors and siblings included. An unmapped n shows
  // nothing, so the call then changes nothing; callers must have the mapped flag, shadow flag and
  // position right beforehand.
  void UnpaintTree(const Node& n) {
    std::vector<bool> hit(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) hit[y * W + x] = Vis(n, First(n), true, n.shadow, x, y);
    for (int i = 0; i < W * H; ++i)
      if (hit[i]) painted[i] = false;
  }
  // n's subtree area with shadows, painted or not, for comparing the stacking before and after a
  // raise or lower.
  std::vector<bool> Covered(const Node& n) const {
    std::vector<bool> v(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) v[y * W + x] = Vis(n, First(n), false, true, x, y);
    return v;
  }
  // Children hold screen positions too, so they move along. An empty hole stays empty when
  // shifted.
  void Shift(Node& n, int dx, int dy) {
    n.r = GrRect{n.r.x0 + dx, n.r.y0 + dy, n.r.x1 + dx, n.r.y1 + dy};
    n.hole = GrRect{n.hole.x0 + dx, n.hole.y0 + dy, n.hole.x1 + dx, n.hole.y1 + dy};
    for (Node* k : n.kids) Shift(*k, dx, dy);
  }
  // The deepest mapped window under a point, shadows not counted.
  const Node* Hit(int x, int y) const {
    const Node* result = &root;
    const std::vector<Node*>* list = &root.kids;
    // On a hit the search restarts in that window's children. Front is topmost, so the first hit
    // in a list wins, and a point outside the children stays with their parent.
    for (size_t i = 0; i < list->size();) {
      const Node* k = (*list)[i];
      if (k->mapped && Shape(*k, x, y)) {
        result = k;
        list = &k->kids;
        i = 0;
      } else {
        ++i;
      }
    }
    return result;
  }
  // Covered shadows count as well, so this may exclude more pixels from the colour check than
  // needed, but it leaves out no shaded one.
  bool UnderShadow(int x, int y) const {
    for (const auto& n : nodes) {
      bool shown = true;
      for (const Node* a = n.get(); a != &root; a = a->parent) shown = shown && a->mapped;
      if (shown && ShadowAt(*n, x, y)) return true;
    }
    return false;
  }
};

void ExpectUnpaintedMatches(const Model& m, const char* what) {
  const GrRegion& p = GrPaintedRegion();
  int wrong = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (p.Contains(x, y) != m.painted[y * W + x] && wrong++ == 0) firstX = x, firstY = y;
  EXPECT_EQ(wrong, 0) << what << ": first difference at " << firstX << "," << firstY;
}

// Hands out every exposure: each is the window under its first point, lies in that window's
// visible area, and the exposures tile the unpainted area exactly.
void DrainAndCheck(Model& m) {
  // A snapshot, because m.painted is not updated until all exposures are drained.
  std::vector<bool> unpainted(W * H), seen(W * H, false);
  for (int i = 0; i < W * H; ++i) unpainted[i] = !m.painted[i];
  GrEvent e{};
  int guard = 0;
  while (GrNextExposure(&e)) {
    // Ends the test if the exposures do not run out.
    ASSERT_LT(++guard, 10000);
    const GrRegion& area = GrLastExposedArea();
    ASSERT_TRUE(area.HasArea());
    // The root's node has a null w, so an event whose window matches no node is judged as the
    // root's.
    const Node* n = &m.root;
    for (const auto& k : m.nodes)
      if (k->w == e.window) n = k.get();
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (area.Contains(x, y)) {
          ASSERT_TRUE(unpainted[y * W + x]) << "exposed twice or painted: " << x << "," << y;
          ASSERT_FALSE(seen[y * W + x]);
          ASSERT_TRUE(m.Vis(*n, nullptr, false, true, x, y)) << "outside the window's visible area";
          seen[y * W + x] = true;
        }
    PaintingSink(&e);
  }
  // Together with the checks against repeats above, equality here means the exposures left no gap.
  EXPECT_EQ(seen, unpainted);
  GrRect b;
  GrPaintedRegion().GetBounds(b);
  // The painted region has to merge back into a single rectangle, the whole screen.
  EXPECT_EQ(GrPaintedRegion().Count(), 1);
  EXPECT_TRUE(b.x0 == 0 && b.y0 == 0 && b.x1 == W && b.y1 == H);
  std::fill(m.painted.begin(), m.painted.end(), true);
  // Every pixel outside drop shadows shows the topmost window's colour.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (!m.UnderShadow(x, y)) {
        ASSERT_EQ(grScreen.context->ReadPixel(x, y), m.Hit(x, y)->colour)
            << x << "," << y << " window " << m.Hit(x, y)->w << " rect " << m.Hit(x, y)->r.x0 << ","
            << m.Hit(x, y)->r.y0
            << "," << m.Hit(x, y)->r.x1 << "," << m.Hit(x, y)->r.y1;
      }
}

// Applies each random operation to the model and to the real tree, then compares their painted
// areas. The seed is fixed, so a failing step number can be reproduced.
TEST(WindowTree, ExposureMatchesPixelModel) {
  MemoryScreen screen(W, H);
  GrSetEventSink(PaintingSink);
  Model m;
  m.root.mapped = true;
  GrGetRootWindow()->user = nullptr;
  std::mt19937 rng(23);
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  DrainAndCheck(m);
  int ops = 0;
  for (int step = 0; step < 1500; ++step) {
    // 0 creates, 1 shows, 2 hides, 3 and 4 move, 5 reshapes, 6 sets the shadow, 7 raises, 8
    // lowers, 9 deletes and 10 invalidates.
    int op = rnd(0, 10);
    Node* n = m.nodes.empty() ? nullptr : m.nodes[rnd(0, int(m.nodes.size()) - 1)].get();
    if (op == 0 || !n) {
      if (m.nodes.size() >= 10) continue;
      Node* parent = (!n || rnd(0, 2)) ? &m.root : n;
      auto k = std::make_unique<Node>();
      k->parent = parent;
      // Sizes may come out negative; the window is then expected to be empty, hence the clamping
      // in the model's rectangle.
      int x = rnd(-10, W - 5), y = rnd(-10, H - 5), w = rnd(-3, 40), h = rnd(-3, 30);
      k->r = GrRect{x, y, x + std::max(w, 0), y + std::max(h, 0)};
      k->colour = 0x010101u * uint32_t(m.nodes.size() + 1) * 20 + 0x30;
      // The colour travels in the user pointer. Position is given in screen coordinates, even
      // under a parent other than the root.
      k->w = new GrWindow(parent->Win(), x, y, w, h, reinterpret_cast<void*>(uintptr_t{k->colour}));
      parent->kids.insert(parent->kids.begin(), k.get());
      m.nodes.push_back(std::move(k));
    } else if (op == 1) {
      // The comma expression maps the node before UnpaintTree looks at it, since an unmapped node
      // shows nothing. The repaint mark is read before Show, and under a marked parent the model's
      // painted area stays as it is.
      if (!n->mapped && !n->w->parent->IsRepaintMarked()) m.UnpaintTree(*(n->mapped = true, n));
      else n->mapped = true;
      n->w->Show();
    } else if (op == 2) {
      // Unpainted while still mapped: the area given up is the one it was showing.
      if (n->mapped && !n->w->IsRepaintMarked()) m.UnpaintTree(*n);
      n->mapped = false;
      n->w->Hide();
    } else if (op == 3 || op == 4) {
      int x = rnd(-10, W - 5), y = rnd(-10, H - 5);
      // About one move in five goes to the present position, which must change nothing.
      if (rnd(0, 4) == 0) x = n->r.x0, y = n->r.y0;
      int dx = x - n->r.x0, dy = y - n->r.y0;
      if (dx || dy) {
        // The old place is unpainted before the shift and the new one after it. The parent's mark
        // is read before Move, so the model judges by the state the call started from.
        if (!n->w->IsRepaintMarked()) m.UnpaintTree(*n);
        m.Shift(*n, dx, dy);
        bool parentMarked = n->w->parent->IsRepaintMarked();
        n->w->Move(x, y);
        if (!parentMarked) m.UnpaintTree(*n);
      } else {
        n->w->Move(x, y);
      }
    } else if (op == 5) {
      // A new shape: a rectangle of the window's size, perhaps with a hole.
      if (!n->w->IsRepaintMarked()) m.UnpaintTree(*n);
      int w = n->r.x1 - n->r.x0, h = n->r.y1 - n->r.y0;
      GrRect nr{n->r.x0, n->r.y0, n->r.x0 + w, n->r.y0 + h};
      n->hole = GrRect{0, 0, 0, 0};
      if (w > 4 && h > 4 && rnd(0, 1)) {
        // The 2 x 2 hole stays at least one pixel inside each edge: for w = 5 it starts at offset
        // 1 or 2 and ends at 3 or 4.
        int hx = nr.x0 + rnd(1, w - 3), hy = nr.y0 + rnd(1, h - 3);
        n->hole = GrRect{hx, hy, hx + 2, hy + 2};
      }
      n->r = nr;
      // An empty shape puts the window at the origin, as EdgeCases also expects.
      if (w == 0 || h == 0) n->r = GrRect{0, 0, 0, 0};
      GrRegion s;
      s.SetRect(GrRect{0, 0, w, h});
      if (!n->hole.Empty())
        s.SubtractRect(GrRect{n->hole.x0 - nr.x0, n->hole.y0 - nr.y0, n->hole.x1 - nr.x0, n->hole.y1 - nr.y0});
      bool parentMarked = n->w->parent->IsRepaintMarked();
      n->w->SetShape(s);
      if (!parentMarked) m.UnpaintTree(*n);
    } else if (op == 6) {
      bool on = rnd(0, 1);
      // Switching on sets the flag first, so the new shadow is unpainted too; switching off
      // unpaints while the shadow still counts.
      if (on && !n->shadow) {
        n->shadow = true;
        if (!n->w->parent->IsRepaintMarked()) m.UnpaintTree(*n);
      } else if (!on && n->shadow) {
        if (!n->w->IsRepaintMarked()) m.UnpaintTree(*n);
        n->shadow = false;
      }
      n->w->SetShadow(on);
    } else if (op == 7 || op == 8) {
      auto& sib = n->parent->kids;
      bool raise = op == 7;
      if ((raise && sib.front() == n) || (!raise && sib.back() == n)) {
        raise ? n->w->Raise() : n->w->Lower();
        continue;
      }
      // Raising unpaints just the pixels the subtree gains, lowering just those it loses; what it
      // shows in both orders stays painted.
      std::vector<bool> before = m.Covered(*n);
      sib.erase(std::find(sib.begin(), sib.end(), n));
      if (raise) sib.insert(sib.begin(), n);
      else sib.push_back(n);
      std::vector<bool> after = m.Covered(*n);
      for (int i = 0; i < W * H; ++i)
        if (raise ? after[i] && !before[i] : before[i] && !after[i]) m.painted[i] = false;
      raise ? n->w->Raise() : n->w->Lower();
    } else if (op == 9) {
      if (!n->kids.empty()) continue;
      if (n->mapped && !n->w->IsRepaintMarked()) m.UnpaintTree(*n);
      auto& sib = n->parent->kids;
      sib.erase(std::find(sib.begin(), sib.end(), n));
      delete n->w;
      m.nodes.erase(std::find_if(m.nodes.begin(), m.nodes.end(), [&](const auto& p) { return p.get() == n; }));
    } else {
      // Relative to the window's corner and possibly partly outside it or empty. Just the window's
      // own visible part is unpainted, without children or shadows.
      GrRect r{rnd(-5, 30), rnd(-5, 30), 0, 0};
      r.x1 = r.x0 + rnd(0, 30);
      r.y1 = r.y0 + rnd(0, 30);
      if (!n->w->IsRepaintMarked())
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            if (In(r, x - n->r.x0, y - n->r.y0) && m.Vis(*n, nullptr, true, false, x, y)) m.painted[y * W + x] = false;
      n->w->Invalidate(r);
    }
    ++ops;
    ExpectUnpaintedMatches(m, "after an operation");
    if (::testing::Test::HasFailure()) FAIL() << "step " << step << " op " << op;
    // Draining one time in six lets unpainted areas from several operations pile up and overlap.
    if (rnd(0, 5) == 0) {
      DrainAndCheck(m);
      if (::testing::Test::HasFailure()) FAIL() << "drain after step " << step;
    }
  }
  // Some steps are skipped by continue; this makes sure enough were really compared.
  EXPECT_GT(ops, 1000);
  // Deletes windows without children first. The scan starts over after each erase, because the
  // indices have shifted.
  while (!m.nodes.empty()) {
    for (size_t i = 0; i < m.nodes.size(); ++i)
      if (m.nodes[i]->kids.empty()) {
        Node* n = m.nodes[i].get();
        auto& sib = n->parent->kids;
        sib.erase(std::find(sib.begin(), sib.end(), n));
        delete n->w;
        m.nodes.erase(m.nodes.begin() + long(i));
        break;
      }
  }
  GrSetEventSink(nullptr);
}

TEST(WindowTree, EdgeCases) {
  MemoryScreen screen(W, H);
  sent.clear();
  GrSetEventSink(RecordingSink);
  GrEvent e{};
  // Exposures are returned in e and do not pass through the sink, so sent holds just the two
  // events of the creation below.
  while (GrNextExposure(&e)) {
  }
  GrWindow* root = GrGetRootWindow();

  auto* narrow = new GrWindow(root, 5, 6, -3, 4, nullptr);
  EXPECT_TRUE(narrow->x0 == 5 && narrow->x1 == 5 && narrow->y1 == 10);
  EXPECT_FALSE(narrow->shape.HasArea());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, GrEventCreate);
  EXPECT_EQ(sent[1].type, GrEventConfigure);
  delete narrow;

  auto* a = new GrWindow(root, 10, 10, 20, 10, nullptr);
  auto* b = new GrWindow(root, 20, 15, 20, 10, nullptr);
  sent.clear();
  a->Hide();  // unmapped: nothing
  EXPECT_TRUE(sent.empty());
  a->Show();
  b->Show();
  b->Show();  // mapped: nothing
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, GrEventMap);
  sent.clear();
  a->Move(10, 10);
  b->Raise();  // already on top
  a->Lower();  // already at the bottom
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(GrWindowAt(W, 0, false), nullptr);
  // a covers 10 to 30 by 10 to 20 and b 20 to 40 by 15 to 25, so (25,17) lies in both and goes to
  // b, the upper one.
  EXPECT_EQ(GrWindowAt(25, 17, false), b);
  EXPECT_EQ(GrWindowAt(15, 12, false), a);
  EXPECT_EQ(GrWindowAt(5, 5, false), root);

  // A hole in b shows a beneath it; b's shadow counts only when asked for.
  GrRegion holed;
  holed.SetRect(GrRect{0, 0, 20, 10});
  holed.SubtractRect(GrRect{4, 1, 7, 4});
  // On the screen the hole spans 24 to 27 by 16 to 19, which contains (25,17).
  b->SetShape(holed);
  EXPECT_EQ(GrWindowAt(25, 17, false), a);
  b->SetShadow(true);
  // (42,22) is right of b's edge at 40, but moved back by 5 it is (37,17), inside b's shape.
  EXPECT_EQ(GrWindowAt(42, 22, false), root);
  EXPECT_EQ(GrWindowAt(42, 22, true), b);

  while (GrNextExposure(&e)) {
  }
  EXPECT_FALSE(GrNextExposure(&e));  // once more: still nothing, one rectangle painted
  EXPECT_EQ(GrPaintedRegion().Count(), 1);

  // Exposed over its shadow only: an expose event with an empty rectangle.
  GrPaintedRegion().SubtractRect(GrRect{41, 20, 44, 23});
  // The square cut out starts at x 41, beyond b's edge at 40, and lies wholly in its shadow, which
  // reaches x 45.
  ASSERT_TRUE(GrNextExposure(&e));
  EXPECT_EQ(e.window, b);
  EXPECT_TRUE(e.x0 == e.x1 && e.y0 == e.y1);
  EXPECT_FALSE(GrNextExposure(&e));

  GrRegion empty;
  b->SetShape(empty);
  EXPECT_TRUE(b->x0 == 0 && b->y0 == 0 && b->x1 == 0 && b->y1 == 0);
  sent.clear();
  delete b;
  delete a;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, GrEventDestroy);
  GrSetEventSink(nullptr);
}

}  // namespace

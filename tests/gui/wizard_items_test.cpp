// A wizard page built from layout items on a display of its own: each kind of sub-item carries its
// variable to its control and back, a person's change reaches the wizard (which may refuse it) and
// the other controls follow, selections reach it without a refusal, ids left to the page are
// numbered after the item's own, and markers nest the items that follow them.
#include "dialogs/wizard/wizard_items.h"

#include <gtest/gtest.h>

#include <fxkeys.h>

#include <functional>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "gui/theme/themed_controls.h"
#include "gui/views/follow_box.h"
#include "gui/widgets/sizer.h"
#include "gui/widgets/spinner.h"
#include "tests/gui/kestrin_app.h"
#include "tests/gui/widgets/pointer_events.h"

namespace tabulon::test {
namespace {

using namespace FX;

constexpr int32_t kPage = 3;
constexpr FXSelector kPageMessage = 10071 + kPage;

FXSelector ControlId(int32_t subitemId, int32_t index) {
  return static_cast<FXSelector>(10000 + (subitemId << 8) + index);
}

// Stands in for the wizard: keeps every notice the page sends and answers commands as told.
class Wizard : public FXObject {
 public:
  struct Notice {
    FXuint type;
    FXuint id;
    void* data;
  };
  long handle(FXObject*, FXSelector sel, void* ptr) override {
    notices.push_back({FXSELTYPE(sel), FXSELID(sel), ptr});
    return FXSELTYPE(sel) == SEL_COMMAND ? commandAnswer : 1;
  }
  std::vector<FXuint> Types() const {
    std::vector<FXuint> types;
    for (const Notice& n : notices) types.push_back(n.type);
    return types;
  }
  std::vector<Notice> notices;
  long commandAnswer = 1;
};

// A key as the toolkit delivers it to the focused control: press and release.
void Key(FXWindow* w, FXuint code) {
  FXEvent ev{};
  ev.type = SEL_KEYPRESS;
  ev.code = code;
  w->handle(w, FXSEL(SEL_KEYPRESS, 0), &ev);
  ev.type = SEL_KEYRELEASE;
  w->handle(w, FXSEL(SEL_KEYRELEASE, 0), &ev);
}

// A left click in the middle of the window.
void Click(FXWindow* w) {
  FXEvent ev = PointerAt(w->getWidth() / 2, w->getHeight() / 2);
  w->handle(w, FXSEL(SEL_MOTION, 0), &ev);
  w->handle(w, FXSEL(SEL_LEFTBUTTONPRESS, 0), &ev);
  w->handle(w, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &ev);
}

class WizardItems : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH)); }
  void SetUp() override {
    app = kestrinApplication("wizard_items_test");
    host = new FXMainWindow(app, "wizard page", nullptr, nullptr, DECOR_ALL, 0, 0, 520, 420);
    frame = new FXPacker(host, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  }
  void TearDown() override {
    if (page) page->destroyPage();
    delete host;
    delete page;
    deleteItemChain(first);
  }
  // Builds the page from the chain as the wizard window does (init, shown, then on the display).
  void Build(FXKWizardBaseItem* chain, uint32_t flags = 0) {
    first = chain;
    page = new FXKWizardChoosePage();
    page->giveItems(chain);
    ASSERT_TRUE(page->init(kPage, frame, &wizard, flags));
    page->shown();
    host->create();
    host->show(PLACEMENT_SCREEN);
    Settle();
    // The controls ask the page (and it the wizard) about their state at every update pass: the
    // cases count what comes after.
    wizard.notices.clear();
  }
  void Settle() {
    app->forceRefresh();
    app->runWhileEvents();
    host->layout();
    app->runWhileEvents();
  }
  // Lets the page be drawn, then keeps a picture of the screen for a person to look at.
  void Picture(const std::string& name) {
    for (int i = 0; i < 20; ++i) {
      app->repaint();
      app->flush(true);
      app->runWhileEvents();
      FXThread::sleep(20000000);
    }
    screenshot(app, name);
  }
  FXComposite* Top() const { return static_cast<FXComposite*>(frame->getFirst()); }
  long Send(FXuint type, FXSelector id) { return page->handle(nullptr, FXSEL(type, id), nullptr); }

  FXApp* app = nullptr;
  FXMainWindow* host = nullptr;
  FXPacker* frame = nullptr;
  FXKWizardChoosePage* page = nullptr;
  FXKWizardBaseItem* first = nullptr;
  Wizard wizard;
};

// One kind bound to an int32: how to make it, what its control shows, how to change the control
// without the page hearing it.
struct ChooseKind {
  const char* name;
  std::function<FXKWizardBaseSubitem*(FXKWizardBaseItem*, int32_t*)> add;
  std::function<int32_t(FXWindow*)> shown;
  std::function<void(FXWindow*, int32_t)> put;
  int32_t first, second;
};

void PrintTo(const ChooseKind& k, std::ostream* os) { *os << k.name; }

class ChooseKinds : public WizardItems, public ::testing::WithParamInterface<ChooseKind> {};

TEST_P(ChooseKinds, TheControlShowsTheVariableAndAChangedControlChangesIt) {
  const ChooseKind& kind = GetParam();
  int32_t value = kind.first;
  auto* item = new FXKWizardVerticalItem(nullptr, nullptr, {});
  FXKWizardBaseSubitem* s = kind.add(item, &value);
  Build(item);
  ASSERT_NE(s->control, nullptr);
  EXPECT_EQ(kind.shown(s->control), kind.first);

  // Variable to control.
  value = kind.second;
  item->setAll();
  EXPECT_EQ(kind.shown(s->control), kind.second);
  EXPECT_FALSE(s->get()) << "the control already holds the variable";

  // Control to variable: a change once, then nothing more to take.
  kind.put(s->control, kind.first);
  EXPECT_TRUE(s->get());
  EXPECT_EQ(value, kind.first);
  EXPECT_FALSE(s->get());
  // Setting the variable the wizard set is no change the person made: the wizard hears nothing.
  EXPECT_TRUE(wizard.notices.empty()) << wizard.notices.size();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChooseKinds,
    ::testing::Values(
        ChooseKind{"check",
                   [](FXKWizardBaseItem* i, int32_t* v) {
                     return i->add<FXKWizardCheck>(-1, FXWString(), FXWString(u"Keep"), 0u, v);
                   },
                   [](FXWindow* c) { return static_cast<int32_t>(static_cast<FXCheckButton*>(c)->getCheck()); },
                   [](FXWindow* c, int32_t v) { static_cast<FXCheckButton*>(c)->setCheck(v); }, 1, 0},
        ChooseKind{"sizer",
                   [](FXKWizardBaseItem* i, int32_t* v) {
                     return i->add<FXKWizardSizer>(-1, FXWString(), LAYOUT_FILL_X, v, 0, 1000);
                   },
                   [](FXWindow* c) { return static_cast<int32_t>(static_cast<FXKSizer*>(c)->getValue()); },
                   [](FXWindow* c, int32_t v) { static_cast<FXKSizer*>(c)->setValue(v); }, 250, 700},
        ChooseKind{"spinner",
                   [](FXKWizardBaseItem* i, int32_t* v) {
                     return i->add<FXKWizardSpinner>(-1, FXWString(u"Count:"), 0u, v, -50, 5000);
                   },
                   [](FXWindow* c) { return static_cast<int32_t>(static_cast<FXKSpinner*>(c)->getValue()); },
                   [](FXWindow* c, int32_t v) {
                     auto* s = static_cast<FXKSpinner*>(c);
                     FXObject* receiver = s->getTarget();
                     s->setTarget(nullptr);
                     s->setValue(v);
                     s->setTarget(receiver);
                   },
                   -7, 4321},
        ChooseKind{"progress bar",
                   [](FXKWizardBaseItem* i, int32_t* v) {
                     return i->add<FXKWizardProgressBar>(-1, FXWString(u"Done:"), LAYOUT_FILL_X, v, 200u);
                   },
                   [](FXWindow* c) { return static_cast<int32_t>(static_cast<FXProgressBar*>(c)->getProgress()); },
                   [](FXWindow* c, int32_t v) { static_cast<FXProgressBar*>(c)->setProgress(static_cast<FXuint>(v)); },
                   20, 150},
        ChooseKind{"follow box",
                   [](FXKWizardBaseItem* i, int32_t* v) {
                     return i->add<FXKWizardFollowBox>(-1, FXWString(), FXWString(), FXKFollowBox::FOLLOWBOX_MOVE |
                                                                                          FRAME_SUNKEN | LAYOUT_FILL_X,
                                                       v);
                   },
                   [](FXWindow* c) { return static_cast<int32_t>(static_cast<FXKFollowBox*>(c)->getBegin()); },
                   [](FXWindow* c, int32_t v) { static_cast<FXKFollowBox*>(c)->moveBody(v); }, 6000, 2000},
        ChooseKind{"slider",
                   [](FXKWizardBaseItem* i, int32_t* v) {
                     return i->add<FXKWizardSlider>(v, LAYOUT_FILL_X, 1, 9, 1);
                   },
                   [](FXWindow* c) {
                     return static_cast<int32_t>(static_cast<FXSlider*>(static_cast<FXComposite*>(c)->getFirst())->getValue());
                   },
                   [](FXWindow* c, int32_t v) {
                     static_cast<FXSlider*>(static_cast<FXComposite*>(c)->getFirst())->setValue(v);
                   },
                   3, 8}),
    [](const ::testing::TestParamInfo<ChooseKind>& kindInfo) {
      std::string name = kindInfo.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

TEST_F(WizardItems, TheSizersLabelsNameTheSharesTheWizardSet) {
  int32_t value = 250;
  auto* item = new FXKWizardVerticalItem(nullptr, nullptr, {});
  auto* s = item->add<FXKWizardSizer>(-1, FXWString(), LAYOUT_FILL_X, &value, 0, 1000);
  Build(item);
  auto* sizer = static_cast<FXKSizer*>(s->control);
  EXPECT_EQ(std::string(sizer->getLeftLabel().text()), "25%");
  value = 600;
  item->setAll();
  EXPECT_EQ(std::string(sizer->getLeftLabel().text()), "60%");
  EXPECT_EQ(std::string(sizer->getRightLabel().text()), "40%");
}

// A person's change: the wizard hears of it (changed, then command) and, unless it refuses, every
// control of the page follows the variables. A refusal leaves the other controls as they were.
struct ChangeCase {
  const char* why;
  long wizardAnswer;
  long routeAnswer;
  bool othersFollow;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.why; }

class PersonsChange : public WizardItems, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  // A check and a spinner on one item; a progress bar bound to the spinner's variable and a
  // switcher over the check's on the next. The person acts on the first, the second follows.
  void SetUp() override {
    WizardItems::SetUp();
    wizard.commandAnswer = GetParam().wizardAnswer;
    auto* controls = new FXKWizardHorizontalItem(nullptr, nullptr, {});
    check = controls->add<FXKWizardCheck>(-1, FXWString(), FXWString(u"Quick"), 0u, &on);
    spinner = controls->add<FXKWizardSpinner>(-1, FXWString(u"Count:"), 0u, &count, 0, 100);
    // A row shares its room by the controls' own widths: the bar gets an item of its own.
    auto* range = new FXKWizardVerticalItem(controls, nullptr, {});
    box = range->add<FXKWizardFollowBox>(-1, FXWString(), FXWString(),
                                        FXKFollowBox::FOLLOWBOX_MOVE | FRAME_SUNKEN | LAYOUT_FILL_X, &begin);
    auto* followers = new FXKWizardVerticalItem(range, nullptr, {});
    bar = followers->add<FXKWizardProgressBar>(-1, FXWString(), LAYOUT_FILL_X, &count, 100u);
    auto* panels = new FXKWizardSwitcher(followers, &on, {});
    panels->add<FXKWizardStatic>(0, FXWString(), FXWString(u"Slow"), 0u, nullptr);
    panels->add<FXKWizardStatic>(1, FXWString(), FXWString(u"Fast"), 0u, nullptr);
    switcher = panels;
    Build(controls);
  }
  void ExpectHeard(FXKWizardBaseItem* item) {
    ASSERT_EQ(wizard.notices.size(), 2u);
    EXPECT_EQ(wizard.notices[0].type, static_cast<FXuint>(SEL_CHANGED));
    EXPECT_EQ(wizard.notices[0].id, kPageMessage);
    EXPECT_EQ(wizard.notices[0].data, item);
    EXPECT_EQ(wizard.notices[1].data, item);
    EXPECT_EQ(wizard.notices[1].type, static_cast<FXuint>(SEL_COMMAND));
    EXPECT_EQ(wizard.notices[1].id, kPageMessage);
  }
  int32_t on = 0, count = 40, begin = 10000;
  FXKWizardBaseSubitem *check = nullptr, *spinner = nullptr, *box = nullptr, *bar = nullptr;
  FXKWizardBaseItem* switcher = nullptr;
};

TEST_P(PersonsChange, AClickOnTheCheckReachesTheWizardAndTheSwitcherFollows) {
  EXPECT_EQ(static_cast<FXSwitcher*>(switcher->frame)->getCurrent(), 0);
  Click(check->control);
  EXPECT_EQ(on, 1);
  ExpectHeard(first);
  EXPECT_EQ(static_cast<FXSwitcher*>(switcher->frame)->getCurrent(), GetParam().othersFollow ? 1 : 0);
  if (GetParam().othersFollow) Picture("wizard-items-checked.png");
}

TEST_P(PersonsChange, TheUpKeyOnTheSpinnerReachesTheWizardAndTheBarFollows) {
  Key(spinner->control, KEY_Up);
  // The spinner's own step: a hundredth of the value, at least 1.
  EXPECT_EQ(count, 41);
  // The spinner tells its change (heard) and then the command (nothing more to take).
  ASSERT_GE(wizard.notices.size(), 2u);
  wizard.notices.resize(2);
  ExpectHeard(first);
  EXPECT_EQ(static_cast<FXProgressBar*>(bar->control)->getProgress(), GetParam().othersFollow ? 41u : 40u);
}

TEST_P(PersonsChange, TheRouteAnswersWhatTheWizardDecided) {
  static_cast<FXCheckButton*>(check->control)->setCheck(TRUE);
  EXPECT_EQ(Send(SEL_COMMAND, ControlId(check->id, 0)), GetParam().routeAnswer);
  // Nothing changed: the wizard hears the change but is not asked; the route answers 0.
  wizard.notices.clear();
  EXPECT_EQ(Send(SEL_COMMAND, ControlId(check->id, 0)), 0);
  ASSERT_EQ(wizard.notices.size(), 1u);
  EXPECT_EQ(wizard.notices[0].type, static_cast<FXuint>(SEL_CHANGED));
}

TEST_P(PersonsChange, ADragOfTheFollowBoxBodyReachesTheWizard) {
  auto* follow = static_cast<FXKFollowBox*>(box->control);
  const FXint x = Body(follow);
  Drag(follow, x, follow->getHeight() / 2, {x - 10, x - 30});
  EXPECT_LT(begin, 10000);
  EXPECT_EQ(begin, static_cast<int32_t>(follow->getBegin()));
  ASSERT_GE(wizard.notices.size(), 2u);
  wizard.notices.resize(2);
  ExpectHeard(first->next);
}

INSTANTIATE_TEST_SUITE_P(Answers, PersonsChange,
                         ::testing::Values(ChangeCase{"the wizard takes it", 1, 1, true},
                                           ChangeCase{"the wizard refuses it", 0, 0, false}));

// Selected and deselected: the wizard hears them with their own type and cannot refuse them; the
// page answers that it handled them whether or not a variable changed.
struct SelectionCase {
  const char* why;
  FXuint type;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.why; }

class Selections : public WizardItems, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selections, ReachTheWizardWithoutAVetoAndTheOtherControlsFollow) {
  wizard.commandAnswer = 0;
  int32_t on = 0;
  auto* lead = new FXKWizardVerticalItem(nullptr, nullptr, {});
  lead->add<FXKWizardStatic>(-1, FXWString(), FXWString(u"Mode"), 0u, nullptr);
  auto* choice = new FXKWizardVerticalItem(lead, &on, {});
  FXKWizardBaseSubitem* check = choice->add<FXKWizardCheck>(-1, FXWString(), FXWString(u"On"), 0u, nullptr);
  auto* follower = new FXKWizardVerticalItem(choice, nullptr, {});
  FXKWizardBaseSubitem* bar = follower->add<FXKWizardProgressBar>(-1, FXWString(), LAYOUT_FILL_X, &on, 1u);
  Build(lead);
  static_cast<FXCheckButton*>(check->control)->setCheck(TRUE);

  EXPECT_EQ(Send(GetParam().type, ControlId(check->id, 1)), 1);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(static_cast<FXProgressBar*>(bar->control)->getProgress(), 1u);
  ASSERT_EQ(wizard.notices.size(), 1u);
  EXPECT_EQ(wizard.notices[0].type, GetParam().type);
  EXPECT_EQ(wizard.notices[0].id, kPageMessage);
  EXPECT_EQ(wizard.notices[0].data, choice);

  EXPECT_EQ(Send(GetParam().type, ControlId(check->id, 1)), 1) << "nothing changed, still handled";
  EXPECT_EQ(wizard.notices.size(), 2u);
  // An id no item has is not the page's.
  EXPECT_EQ(Send(GetParam().type, ControlId(check->id, 7)), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, Selections,
                         ::testing::Values(SelectionCase{"selected", SEL_SELECTED},
                                           SelectionCase{"deselected", SEL_DESELECTED}));

TEST_F(WizardItems, ChangedWithIdZeroShowsEveryVariableAgain) {
  int32_t on = 0, count = 10;
  auto* item = new FXKWizardHorizontalItem(nullptr, nullptr, {});
  FXKWizardBaseSubitem* check = item->add<FXKWizardCheck>(-1, FXWString(), FXWString(u"On"), 0u, &on);
  FXKWizardBaseSubitem* spinner = item->add<FXKWizardSpinner>(-1, FXWString(), 0u, &count, 0, 100);
  Build(item);
  on = 1, count = 77;
  EXPECT_EQ(Send(SEL_CHANGED, 0), 1);
  EXPECT_EQ(static_cast<FXCheckButton*>(check->control)->getCheck(), TRUE);
  EXPECT_EQ(static_cast<FXKSpinner*>(spinner->control)->getValue(), 77);
  EXPECT_EQ(std::string(static_cast<FXKSpinner*>(spinner->control)->textEntry()->getText().text()), "77");
}

TEST_F(WizardItems, AnIdLeftToThePageComesAfterTheItemsLargest) {
  int32_t choice = 0, extra = 0;
  auto* lead = new FXKWizardVerticalItem(nullptr, nullptr, {});
  lead->add<FXKWizardStatic>(-1, FXWString(), FXWString(u"Pick one"), 0u, nullptr);
  auto* item = new FXKWizardChooseItem(lead, &choice, {});
  FXKWizardBaseSubitem* zero = item->add<FXKWizardRadio>(0, FXWString(u"&Zero"), FXWString(), 0u, nullptr);
  FXKWizardBaseSubitem* one = item->add<FXKWizardRadio>(1, FXWString(u"&One"), FXWString(), 0u, nullptr);
  FXKWizardBaseSubitem* check = item->add<FXKWizardCheck>(-1, FXWString(), FXWString(u"Also"), 0u, &extra);
  Build(lead);
  EXPECT_EQ(check->id, 2);
  // Each control's message id: 10000, the sub-item's id in the second byte, the item's index in the first.
  EXPECT_EQ(zero->control->getSelector(), ControlId(0, 1));
  EXPECT_EQ(one->control->getSelector(), ControlId(1, 1));
  EXPECT_EQ(check->control->getSelector(), 10000u + 0x200u + 1u);
  // And the route finds the sub-item by that id.
  Click(check->control);
  EXPECT_EQ(extra, 1);
  Click(one->control);
  EXPECT_EQ(choice, 1);
}

TEST_F(WizardItems, MarkersNestTheItemsAfterThemUntilOneSendsThemBackToTheTop) {
  int32_t on = 0, count = 3, done = 60;
  auto* heading = new FXKWizardVerticalItem(nullptr, nullptr, {});
  heading->add<FXKWizardStatic>(-1, FXWString(), FXWString(u"Two columns below"), 0u, nullptr);
  auto* row = new FXKWizardHorizontalItem(heading, nullptr, {});
  row->setBuildMode(FXKWizardBaseItem::BUILD_NESTED);
  auto* left = new FXKWizardVerticalItem(row, &on, {});
  FXKWizardBaseSubitem* check = left->add<FXKWizardCheck>(-1, FXWString(), FXWString(u"Left column"), 0u, nullptr);
  auto* right = new FXKWizardVerticalItem(left, &count, {});
  FXKWizardBaseSubitem* spinner = right->add<FXKWizardSpinner>(-1, FXWString(u"Right:"), 0u, nullptr, 0, 9);
  auto* back = new FXKWizardVerticalItem(right, nullptr, {});
  back->setBuildMode(FXKWizardBaseItem::BUILD_TOP);
  auto* bottom = new FXKWizardVerticalItem(back, &done, {});
  FXKWizardBaseSubitem* bar = bottom->add<FXKWizardProgressBar>(-1, FXWString(u"Below:"), LAYOUT_FILL_X, nullptr, 100u);
  Build(heading);

  ASSERT_NE(row->frame, nullptr);
  EXPECT_EQ(row->frame->getParent(), Top());
  EXPECT_EQ(left->frame->getParent(), row->frame);
  EXPECT_EQ(right->frame->getParent(), row->frame);
  EXPECT_EQ(bottom->frame->getParent(), Top());
  EXPECT_EQ(back->frame, nullptr) << "the marker back to the top builds nothing";
  // The columns side by side, the last item below them.
  EXPECT_GT(right->frame->getX(), left->frame->getX());
  EXPECT_GE(bottom->frame->getY(), row->frame->getY() + row->frame->getHeight());
  // Markers count: the items keep their places in the chain.
  EXPECT_EQ(heading->index, 0);
  EXPECT_EQ(left->index, 2);
  EXPECT_EQ(right->index, 3);
  EXPECT_EQ(bottom->index, 5);
  EXPECT_EQ(check->control->getSelector(), ControlId(check->id, 2));
  EXPECT_EQ(spinner->control->getSelector(), ControlId(spinner->id, 3));
  EXPECT_EQ(static_cast<FXProgressBar*>(bar->control)->getProgress(), 60u);

  // The nested controls route to their own items.
  Key(spinner->control, KEY_Up);
  EXPECT_EQ(count, 4);
  Click(check->control);
  EXPECT_EQ(on, 1);
  Picture("wizard-items-markers.png");

  // Shown again after its widgets went: the same places.
  page->destroyPage();
  delete page;
  page = nullptr;
  delete frame;
  frame = new FXPacker(host, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  first = nullptr;
  Build(heading);
  EXPECT_EQ(left->frame->getParent(), row->frame);
  EXPECT_EQ(bottom->frame->getParent(), Top());
  EXPECT_EQ(check->control->getSelector(), ControlId(check->id, 2));
}

TEST_F(WizardItems, TheMatrixFillsRowsAndThePackerPutsEachSubitemOnItsSide) {
  auto* grid = new FXKWizardMatrixItem(nullptr, nullptr, {}, 2);
  std::vector<FXKWizardBaseSubitem*> cells;
  for (const char16_t* t : {u"one", u"two", u"three"})
    cells.push_back(grid->add<FXKWizardStatic>(-1, FXWString(), FXWString(t), 0u, nullptr));
  auto* packed = new FXKWizardItemsPacker(grid, nullptr, {});
  FXKWizardBaseSubitem* bottom =
      packed->add<FXKWizardStatic>(-1, FXWString(), FXWString(u"bottom"), LAYOUT_SIDE_BOTTOM, nullptr);
  FXKWizardBaseSubitem* right =
      packed->add<FXKWizardStatic>(-1, FXWString(), FXWString(u"right"), LAYOUT_SIDE_RIGHT, nullptr);
  Build(grid);

  EXPECT_EQ(cells[0]->control->getY(), cells[1]->control->getY());
  EXPECT_GT(cells[1]->control->getX(), cells[0]->control->getX());
  EXPECT_GT(cells[2]->control->getY(), cells[0]->control->getY());
  EXPECT_EQ(cells[2]->control->getX(), cells[0]->control->getX());
  EXPECT_EQ(std::string(static_cast<FXLabel*>(cells[2]->control)->getText().text()), "three");
  EXPECT_GT(bottom->control->getY(), right->control->getY());
  EXPECT_GT(right->control->getX(), bottom->control->getX());
  // Static text holds no value.
  EXPECT_FALSE(cells[0]->get());
}

TEST_F(WizardItems, AnAbsentChoiceLeavesTheSwitcherOnItsPanel) {
  int32_t shown = 1;
  auto* panels = new FXKWizardSwitcher(nullptr, &shown, {});
  panels->add<FXKWizardStatic>(4, FXWString(), FXWString(u"four"), 0u, nullptr);
  panels->add<FXKWizardStatic>(1, FXWString(u"Caption"), FXWString(u"one"), 0u, nullptr);
  Build(panels);
  auto* switcher = static_cast<FXSwitcher*>(panels->frame);
  EXPECT_EQ(switcher->getCurrent(), 1);
  shown = 4;
  panels->setAll();
  EXPECT_EQ(switcher->getCurrent(), 0);
  shown = 9;
  panels->setAll();
  EXPECT_EQ(switcher->getCurrent(), 0);
}

// Radio choices spread over the same height whatever their number: the gap between two of them is
// 45 / (choices + 1) pixels, on the page as the person sees it.
class ChoiceSpacing : public WizardItems, public ::testing::WithParamInterface<int> {};

TEST_P(ChoiceSpacing, TheGapBetweenChoicesShrinksAsTheyGrowInNumber) {
  const int n = GetParam();
  int32_t chosen = 0;
  auto* item = new FXKWizardChooseItem(nullptr, &chosen, {});
  std::vector<FXKWizardBaseSubitem*> radios;
  for (int i = 0; i < n; ++i)
    radios.push_back(item->add<FXKWizardRadio>(i, FXWString(u"&Choice ") + FXWString(std::to_string(i).c_str()),
                                               FXWString(), 0u, nullptr));
  Build(item);
  for (int i = 1; i < n; ++i) {
    const FXWindow* above = radios[static_cast<size_t>(i - 1)]->control;
    const FXWindow* below = radios[static_cast<size_t>(i)]->control;
    EXPECT_EQ(below->getY() - (above->getY() + above->getHeight()), 45 / (n + 1)) << "between " << i - 1 << " and " << i;
  }
  // Every choice on the page.
  const FXWindow* last = radios.back()->control;
  FXint x = 0, y = 0;
  last->getParent()->translateCoordinatesTo(x, y, host, last->getX(), last->getY() + last->getHeight());
  EXPECT_LE(y, host->getHeight());
  if (n == 4) Picture("wizard-items-choices.png");
}

INSTANTIATE_TEST_SUITE_P(Counts, ChoiceSpacing, ::testing::Values(2, 3, 4, 8));

TEST_F(WizardItems, ChoicesAskedToTouchKeepNoGapAndOtherItemsKeepTheirSpacing) {
  int32_t chosen = 0, other = 0;
  auto* tight = new FXKWizardChooseItem(nullptr, &chosen, {});
  tight->setSpacing(0, 4);
  FXKWizardBaseSubitem* a = tight->add<FXKWizardRadio>(0, FXWString(u"&A"), FXWString(), 0u, nullptr);
  FXKWizardBaseSubitem* b = tight->add<FXKWizardRadio>(1, FXWString(u"&B"), FXWString(), 0u, nullptr);
  auto* plain = new FXKWizardVerticalItem(tight, &other, {});
  FXKWizardBaseSubitem* c = plain->add<FXKWizardRadio>(0, FXWString(u"&C"), FXWString(), 0u, nullptr);
  FXKWizardBaseSubitem* d = plain->add<FXKWizardRadio>(1, FXWString(u"&D"), FXWString(), 0u, nullptr);
  Build(tight);
  EXPECT_EQ(b->control->getY(), a->control->getY() + a->control->getHeight());
  EXPECT_EQ(d->control->getY(), c->control->getY() + c->control->getHeight() + 4);
}

// The page's top frame: by default a grid of one column whose cells take the page's width and
// whose growing items share the height left; a page flagged for a plain column gets a narrower
// margin. Either way nothing leaves the page.
struct TopFrameCase {
  const char* why;
  uint32_t flags;
  bool grid;
  FXint side, top;
};

void PrintTo(const TopFrameCase& c, std::ostream* os) { *os << c.why; }

class TopFrame : public WizardItems, public ::testing::WithParamInterface<TopFrameCase> {};

TEST_P(TopFrame, ItemsSpanThePageAndTheGrowingOneTakesTheHeightLeft) {
  const TopFrameCase& c = GetParam();
  int32_t chosen = 1;
  auto* question = new FXKWizardVerticalItem(nullptr, nullptr, FXWString(u"Which way?"));
  question->options = LAYOUT_FILL_X | LAYOUT_FILL_COLUMN;
  auto* choices = new FXKWizardChooseItem(question, &chosen, {});
  choices->add<FXKWizardRadio>(0, FXWString(u"&Left"), FXWString(u"Goes left."), 0u, nullptr);
  choices->add<FXKWizardRadio>(1, FXWString(u"&Right"), FXWString(u"Goes right."), 0u, nullptr);
  auto* described = new FXKWizardVerticalItem(choices, nullptr, {});
  FXKWizardBaseSubitem* text = described->add<FXKWizardDescription>(question, &chosen, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* row = new FXKWizardHorizontalItem(described, nullptr, {});
  FXKWizardBaseSubitem* count = row->add<FXKWizardStatic>(-1, FXWString(), FXWString(u"Bottom row"), 0u, nullptr);
  Build(question, c.flags);

  FXComposite* top = Top();
  EXPECT_EQ(dynamic_cast<FXMatrix*>(top) != nullptr, c.grid);
  ASSERT_EQ(dynamic_cast<FXVerticalFrame*>(top) != nullptr, !c.grid);
  // The caption first, at the frame's margin.
  const FXWindow* caption = top->getFirst();
  EXPECT_EQ(caption->getX(), c.side);
  EXPECT_EQ(caption->getY(), c.top);
  for (FXKWizardBaseItem* item : {static_cast<FXKWizardBaseItem*>(question), static_cast<FXKWizardBaseItem*>(choices),
                                  static_cast<FXKWizardBaseItem*>(described), static_cast<FXKWizardBaseItem*>(row)}) {
    ASSERT_EQ(item->frame->getParent(), top);
    EXPECT_EQ(item->frame->getX(), c.side);
    EXPECT_EQ(item->frame->getWidth(), top->getWidth() - 2 * c.side) << "index " << item->index;
  }
  // The description grows: the row after it sits at the page's bottom margin.
  EXPECT_EQ(row->frame->getY() + row->frame->getHeight(), top->getHeight() - c.top);
  EXPECT_GT(described->frame->getHeight(), 100);
  EXPECT_LE(count->control->getY() + count->control->getHeight(), row->frame->getHeight());
  EXPECT_GE(text->control->getHeight(), 60);
  if (c.grid) Picture("wizard-items-top-frame.png");
}

INSTANTIATE_TEST_SUITE_P(Flags, TopFrame,
                         ::testing::Values(TopFrameCase{"a page of this program: the grid", 0, true, 10, 4},
                                           TopFrameCase{"a page flagged for a column", 0x20000, false, 5, 0}));

}  // namespace
}  // namespace tabulon::test

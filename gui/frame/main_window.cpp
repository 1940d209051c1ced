#include "gui/frame/main_window.h"

#include <fxkeys.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "app/build_version.h"
#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/typed/operation_steps.h"
#include "engine/typed/typed_engine.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/frame/combo_button.h"
#include "gui/views/disk_graph.h"
#include "gui/frame/explorer_bar.h"
#include "gui/frame/explorer_packer.h"
#include "gui/widgets/flow_frame.h"
#include "gui/frame/explorer_menu.h"
#include "gui/geometry.h"
#include "gui/help.h"
#include "gui/theme/themed_controls.h"
#include "gui/frame/operation_commands.h"
#include "gui/widgets/pane_splitter.h"
#include "gui/views/partition_list.h"
#include "gui/views/preview.h"
#include "gui/widgets/stack_layout.h"
#include "gui/frame/status_bar.h"
#include "gui/widgets/button.h"
#include "gui/frame/toolbar_panel.h"
#include "gui/views/tree_list.h"
#include "gui/frame/undo_popup.h"

using namespace FX;

FXDEFMAP(FXKSectroWindow) FXKSectroWindowMap[] = {
    FXK_PAINTED_MAP(FXKSectroWindow),
    FXMAPFUNC(SEL_CLOSE, 0, FXKSectroWindow::onCmdClose),
    FXMAPFUNC(SEL_TIMEOUT, FXKSectroWindow::ID_CLOSE_AGAIN, FXKSectroWindow::onCmdClose),
    FXMAPFUNC(SEL_CONFIGURE, 0, FXKSectroWindow::onConfigure),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_SETTINGS_CHANGED, FXKSectroWindow::onCmdSettingsChanged),
    FXMAPFUNC(SEL_TIMEOUT, FXKSectroWindow::ID_SAVE_SETTINGS, FXKSectroWindow::onSaveSettings),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_EXIT, FXKSectroWindow::onCmdExit),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_ABOUT, FXKSectroWindow::onCmdAbout),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_HELP, FXKSectroWindow::onCmdHelp),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_HOMEPAGE, FXKSectroWindow::onCmdHomePage),
    FXMAPFUNCS(SEL_COMMAND, FXKSectroWindow::ID_AUTOMATIC_MODE, FXKSectroWindow::ID_MANUAL_MODE,
               FXKSectroWindow::onCmdMode),
    FXMAPFUNCS(SEL_UPDATE, FXKSectroWindow::ID_AUTOMATIC_MODE, FXKSectroWindow::ID_MANUAL_MODE,
               FXKSectroWindow::onUpdMode),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_COMMIT, FXKSectroWindow::onCmdCommit),
    FXMAPFUNCS(SEL_COMMAND, FXKSectroWindow::ID_UNDO, FXKSectroWindow::ID_REDO_ALL, FXKSectroWindow::onCmdUndoRedo),
    FXMAPFUNCS(SEL_UPDATE, FXKSectroWindow::ID_UNDO, FXKSectroWindow::ID_REDO_ALL, FXKSectroWindow::onUpdUndoRedo),
    FXMAPFUNCS(SEL_COMMAND, FXKSectroWindow::ID_KEY_DELETE, FXKSectroWindow::ID_KEY_PROPERTIES,
               FXKSectroWindow::onCmdOperationKey),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_KEY_CONTEXT_MENU, FXKSectroWindow::onCmdContextMenuKey),
    FXMAPFUNC(SEL_DOUBLECLICKED, FXKSectroWindow::ID_KEY_PROPERTIES, FXKSectroWindow::onCmdOperationKey),
    FXMAPFUNC(SEL_TIMEOUT, FXKSectroWindow::ID_NOTICE_TIMEOUT, FXKSectroWindow::onNoticeTimeout),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_CONSOLE, FXKSectroWindow::onCmdConsole),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_SET_PASSWORD, FXKSectroWindow::onCmdSetPassword),
    FXMAPFUNCS(SEL_COMMAND, FXKSectroWindow::ID_WIZARD_CREATE, FXKSectroWindow::ID_WIZARD_COPY,
               FXKSectroWindow::onCmdWizard),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_SCAN_MACHINE, FXKSectroWindow::onCmdScanMachine),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_CURRENT_ITEM, FXKSectroWindow::onCmdCurrentItem),
    FXMAPFUNC(SEL_COMMAND, FXKSectroWindow::ID_SHOW_WARNINGS, FXKSectroWindow::onCmdShowWarnings),
    FXMAPFUNC(SEL_UPDATE, FXKSectroWindow::ID_SHOW_WARNINGS, FXKSectroWindow::onUpdShowWarnings),
    FXMAPFUNC(SEL_UPDATE, FXKSectroWindow::ID_SCAN_MACHINE, FXKSectroWindow::onUpdScanMachine),
};
FXIMPLEMENT(FXKSectroWindow, FXMainWindow, FXKSectroWindowMap, ARRAYNUMBER(FXKSectroWindowMap))

namespace {
constexpr FXuint kShownInManual = 0x1;
constexpr FXuint kMenuCommand = 0x2;
constexpr FXuint kShownByPerson = 0x10;
constexpr FXuint kHiddenByPerson = 0x20;
constexpr const char* kSection = "MAIN";

}  // namespace

FXIMPLEMENT(FXKBottomPacker, FXVerticalFrame, nullptr, 0)

FXKBottomPacker::FXKBottomPacker(FXComposite* parent_window, FXuint opts)
    : FXVerticalFrame(parent_window, opts, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {}

FXint FXKBottomPacker::getHeightForWidth(FXint w) {
  const FXint inner = w - padleft - padright - 2 * border;
  // Nothing at all while its first panel has nothing to show.
  if (!getFirst() || getFirst()->getHeightForWidth(inner) == 0) return 0;
  return padtop + padbottom + 2 * border + FXKStackHeight(getFirst(), inner, vspacing);
}

FXint FXKBottomPacker::getDefaultHeight() { return getHeightForWidth(width > 1 ? width : getDefaultWidth()); }

void FXKBottomPacker::layout() {
  FXKStackChildren(getFirst(), {border + padleft, border + padtop, width - padleft - padright - 2 * border,
                                height - padtop - padbottom - 2 * border, vspacing});
  flags &= ~FLAG_DIRTY;
}

FXKSectroWindow::FXKSectroWindow(FXKAppServices* services)
    : FXMainWindow(services->toolkitApp(), FXString::null, nullptr, nullptr, DECOR_ALL, 0, 0, 620, 470),
      app_(services) {
  setTitle(fx(services->applicationTitle()));
  // The program's browser answers the operation commands; without one a plain browser offers none.
  browser_ = services->createMainBrowser(this);
  if (!browser_) browser_ = new FXKPvBrowser(services->toolkitApp());

  status_bar_ = new FXKStatusBar(this, LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X | STATUSBAR_WITH_DRAGCORNER, 0, 0, 0, 0, 3, 3,
                                 2, 2, 4, 0);
  new FXKStatusButton(status_bar_, catalogFX(MSG_MY_COMPUTER), nullptr, this, ID_CURRENT_ITEM,
                      FRAME_NONE | ICON_BEFORE_TEXT | LAYOUT_RIGHT, 0, 0, 0, 0, 2, 2, 2, 2);
  new FXKStatusSeparator(status_bar_, SEPARATOR_GROOVE | LAYOUT_RIGHT | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 1, 1);

  // The dock: a row of the menu bar and the link button, a row of the tool bars, each behind a tab
  // that folds it away (the dock then lays its rows out again).
  auto* dock = new FXKExplorerPacker(this, LAYOUT_SIDE_TOP | LAYOUT_FILL_X);
  new FXKToolbarTab(dock, dock, FXKExplorerPacker::ID_REBUILD_ROWS, FRAME_RAISED | LAYOUT_SIDE_LEFT);
  auto* menu_row = new FXHorizontalFrame(dock, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  menu_bar_ = new FXMenuBar(menu_row, FRAME_RAISED | LAYOUT_FILL_X, 0, 0, 0, 0, 3, 3, 2, 2, 4, 4);
  auto* link_frame = new FXHorizontalFrame(menu_row, FRAME_RAISED | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  // The button's look is its own back colour, white, whichever paint the window has.
  link_button_ = new FXKButton(link_frame, "\t" + catalogFX(MSG_HOME_PAGE_LINK), services->createIcon("kestrin_link_16.png"), this,
                               ID_HOMEPAGE, LAYOUT_FILL_Y | FXKButton::BUTTON_FILL_BACK, 0, 0, 0, 0, 2, 2, 2, 2);
  link_button_->setBackColor(FXRGBA(255, 255, 255, 255));
  // The pointer a link takes, as over a task panel's header.
  link_button_->setDefaultCursor(getApp()->getDefaultCursor(DEF_HAND_CURSOR));
  link_button_->setDragCursor(getApp()->getDefaultCursor(DEF_HAND_CURSOR));
  new FXKToolbarTab(dock, dock, FXKExplorerPacker::ID_REBUILD_ROWS, FRAME_RAISED | LAYOUT_SIDE_LEFT);
  // The bars scroll behind arrows in a window narrower than they are, so none is cut off.
  toolbar_panel_ = new FXKExplorerToolbarPanel(dock, LAYOUT_FILL_X | PACK_UNIFORM_HEIGHT);
  const FXuint bar_options = PACK_UNIFORM_HEIGHT | FRAME_RAISED | LAYOUT_FILL_Y;
  const FXuint button_options = BUTTON_TOOLBAR | FRAME_RAISED | ICON_ABOVE_TEXT;
  // A button's pictures in the panel's three sizes, by the name's stem ("icon_undo").
  auto button = [&](FXComposite* bar, uint32_t text, const std::string& stem, FXObject* receiver, FXSelector id) {
    return new FXKExplorerButton(bar, catalogFX(text), services->createIcon((stem + "_16.png").c_str()),
                                 services->createIcon((stem + "_24.png").c_str()),
                                 services->createIcon((stem + "_32.png").c_str()), receiver, id, button_options);
  };
  auto* edit_bar = new FXKExplorerToolbar(toolbar_panel_, browser_, bar_options);
  edit_bar->setTitle(catalogFX(MSG_TOOLBAR_STANDARD));
  // Undo and Redo are split buttons: the main part takes back (or redoes) one step, the arrow
  // opens the list of steps.
  undo_popup_ = new FXKUndoPopup(this, 1, browser_, POPUP_SHRINKWRAP | FRAME_RAISED | FRAME_THICK);
  redo_popup_ = new FXKUndoPopup(this, 0, browser_, POPUP_SHRINKWRAP | FRAME_RAISED | FRAME_THICK);
  for (auto [text, stem, popup, id] : {std::tuple{194u, std::string("icon_undo"), undo_popup_, FXKPvBrowser::ID_UNDO_STEPS},
                                       {193u, std::string("icon_redo"), redo_popup_, FXKPvBrowser::ID_REDO_STEPS}})
    new FXKExplorerComboButton(edit_bar, catalogFX(text), services->createIcon((stem + "_16.png").c_str()),
                               services->createIcon((stem + "_24.png").c_str()),
                               services->createIcon((stem + "_32.png").c_str()), popup, browser_, id);
  button(edit_bar, 1069, "icon_commit", browser_, FXKPvBrowser::ID_COMMIT);
  auto* operations_bar = new FXKExplorerToolbar(toolbar_panel_, browser_, bar_options);
  operations_bar->setTitle(catalogFX(MSG_TOOLBAR_OPERATIONS));
  browser_->fillToolBar(operations_bar, false);
  auto* advanced_bar = new FXKExplorerToolbar(toolbar_panel_, browser_, bar_options);
  advanced_bar->setTitle(catalogFX(MSG_TOOLBAR_ADVANCED));
  browser_->fillToolBar(advanced_bar, true);
  auto* wizard_bar = new FXKExplorerToolbar(toolbar_panel_, browser_, bar_options);
  wizard_bar->setTitle(catalogFX(MSG_TOOLBAR_WIZARDS));
  for (auto [text, id, stem] : {std::tuple{1615u, ID_WIZARD_CREATE, "icon_wizard_create"},
                                {1616u, ID_WIZARD_INCREASE, "icon_wizard_resize"},
                                {1614u, ID_WIZARD_COPY, "icon_wizard_copy"}})
    button(wizard_bar, text, stem, this, id);
  advanced_bar->hide();
  wizard_bar->hide();

  auto* hframe = new FXHorizontalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 2, 2, 2, 2, 3, 0);
  auto* explorer = new FXKTopicFrame(hframe, kHelpExplorerBar, LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  explorer_bar_ = new FXKExplorerBar(explorer, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* wizards_panel = new FXKGroupBox(explorer_bar_, messageText(MSG_WIZARDS_BOX), LAYOUT_FILL_X);
  for (auto [text, id, picture] : {std::tuple{1615u, ID_WIZARD_CREATE, "icon_wizard_create_16.png"},
                                   {1616u, ID_WIZARD_INCREASE, "icon_wizard_resize_16.png"},
                                   {1614u, ID_WIZARD_COPY, "icon_wizard_copy_16.png"}})
    new FXKExplorerBarCommand(wizards_panel, catalogFX(text), services->createIcon(picture), this, id);
  operations_box_ = new FXKOperationGroupBox(explorer_bar_, messageText(MSG_OPERATIONS_BOX), LAYOUT_FILL_X);
  operations_box_->setState(FXKGroupBox::STATE_CLOSED);
  new FXKPvTaskPanel(operations_box_, browser_, false, LAYOUT_FILL_X);
  advanced_box_ = new FXKOperationGroupBox(explorer_bar_, messageText(MSG_ADVANCED_BOX), LAYOUT_FILL_X);
  advanced_box_->setState(FXKGroupBox::STATE_CLOSED);
  new FXKPvTaskPanel(advanced_box_, browser_, true, LAYOUT_FILL_X);
  FXWindow* operations_panel = operations_box_;
  FXWindow* advanced_panel = advanced_box_;
  auto* details = new FXKGroupBox(explorer_bar_, messageText(MSG_DETAILS_BOX), LAYOUT_FILL_X);
  preview_panel_ = new FXKPvPreviewPanel(details, browser_, LAYOUT_FILL_X);
  group_boxes_ = {{wizards_panel, "WizardsPanel"},
                  {operations_box_, "OperationsPanel"},
                  {advanced_box_, "AdvancedPanel"},
                  {details, "PreviewPanel"}};
  tree_splitter_ = new FXKPaneSplitter(hframe, SPLITTER_TRACKING | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* splitter = tree_splitter_;
  splitter->setBarSize(3);
  // A pane dragged to another size is a setting.
  splitter->setTarget(this);
  splitter->setSelector(ID_SETTINGS_CHANGED);
  auto* tree_bar = new FXKTopicFrame(splitter, kHelpTree, FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  tree_bar->hide();
  new FXLabel(tree_bar, catalogFX(MSG_DISKS_PANE), nullptr, FRAME_RAISED | JUSTIFY_LEFT | LAYOUT_FILL_X, 0, 0, 0, 0, 2, 2, 2, 2);
  tree_list_ = new FXKPvTreeList(tree_bar, browser_, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  graph_splitter_ = new FXKPaneSplitter(splitter, SPLITTER_VERTICAL | SPLITTER_REVERSED | SPLITTER_TRACKING |
                                                     LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* right = graph_splitter_;
  right->setBarSize(3);
  right->setTarget(this);
  right->setSelector(ID_SETTINGS_CHANGED);
  auto* list_frame = new FXKTopicFrame(right, kHelpPartitionList, FRAME_LINE | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  partition_list_ = new FXKPvPartitionList(list_frame, browser_, FXKPvPartitionList::LIST_DEEP | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  partition_list_->setSettingsSection("PartitionList");
  // A double-clicked row opens its properties, as Enter does.
  partition_list_->setTarget(this);
  partition_list_->setSelector(ID_KEY_PROPERTIES);
  for (int style : {STYLE_DETAILS, STYLE_LIST, STYLE_ICONS, STYLE_TILES}) partition_list_->addViewStyle(style);
  partition_list_->setViewStyle(STYLE_TILES, false);
  auto* bottom_bar = new FXKBottomPacker(right, LAYOUT_FILL_X);
  bottom_bar->hide();
  auto* graph_frame = new FXKTopicFrame(bottom_bar, kHelpDiskGraph, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0);
  graph_ = new FXKPvGraphView(graph_frame, browser_, LAYOUT_FILL_X | LAYOUT_FILL_Y);
  legend_ = new FXKFlowFrame(bottom_bar, LAYOUT_FILL_X, 2, 2, 2, 2, 12, 2);
  for (int kind = 0; kind < 3; ++kind) new FXKPvColorControl(legend_, browser_, kind, LAYOUT_FILL_X);
  // In a small window the tree and the graph give way first, and the list below a least size: they
  // scroll. The legend cannot: it flows onto more rows, and the tree, graph and list give way for it.
  tree_splitter_->keepInKeptPane(kTreeLeastWidth);
  tree_splitter_->keepInOtherPane(0, legend_);
  graph_splitter_->keepInKeptPane(kGraphLeastHeight, legend_);
  graph_splitter_->keepInOtherPane(kListLeastHeight);

  disk_menu_ = new FXMenuPane(this);
  fillDiskMenu();
  new FXKMenuTitle(menu_bar_, catalogFX(MSG_MENU_DISK), nullptr, disk_menu_);

  view_menu_ = new FXMenuPane(this);
  new FXMenuRadio(view_menu_, catalogFX(MSG_MENU_AUTOMATIC_MODE), this, ID_AUTOMATIC_MODE);
  new FXMenuRadio(view_menu_, catalogFX(MSG_MENU_MANUAL_MODE), this, ID_MANUAL_MODE);
  new FXMenuSeparator(view_menu_);
  new FXMenuCheck(view_menu_, catalogFX(MSG_MENU_COMMON_TASKS_BAR), explorer, FXWindow::ID_TOGGLESHOWN);
  toolbars_menu_ = new FXMenuPane(this);
  new FXMenuCascade(view_menu_, catalogFX(MSG_MENU_TOOLBARS), nullptr, toolbars_menu_);
  FXMenuCheck* tree_command = new FXMenuCheck(view_menu_, catalogFX(MSG_MENU_TREE_VIEW), tree_bar, FXWindow::ID_TOGGLESHOWN);
  FXMenuCheck* graph_command = new FXMenuCheck(view_menu_, catalogFX(MSG_MENU_GRAPHICAL_VIEW), bottom_bar, FXWindow::ID_TOGGLESHOWN);
  new FXMenuCheck(view_menu_, catalogFX(MSG_MENU_STATUS_BAR), status_bar_, FXWindow::ID_TOGGLESHOWN);
  new FXMenuSeparator(view_menu_);
  settings_menu_ = new FXMenuPane(this);
  new FXMenuCheck(settings_menu_, catalogFX(MSG_MENU_SHOW_ALL_WARNINGS), this, ID_SHOW_WARNINGS);
  new FXMenuCascade(view_menu_, catalogFX(MSG_MENU_SETTINGS), nullptr, settings_menu_);
  new FXKMenuTitle(menu_bar_, catalogFX(MSG_MENU_VIEW), nullptr, view_menu_);

  // It follows the browser's notices itself: closed, it would not be asked by the toolkit.
  operations_menu_ = new FXKExplorerMenu(this, browser_);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_UNDO_ITEM), services->createIcon("icon_undo_16.png"), this,
                             ID_UNDO);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_REDO_ITEM), services->createIcon("icon_redo_16.png"), this,
                             ID_REDO);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_UNDO_ALL_ITEM), nullptr, this, ID_UNDO_ALL);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_REDO_ALL_ITEM), nullptr, this, ID_REDO_ALL);
  new FXMenuSeparator(operations_menu_);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_SHOW_PENDING_COMMAND), nullptr, browser_, FXKPvBrowser::ID_PENDING);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_CONSOLE_MENU), nullptr, this, ID_CONSOLE);
  new FXKExplorerMenuCommand(operations_menu_, catalogFX(MSG_COMMIT_COMMAND), services->createIcon("icon_commit_16.png"),
                             browser_, FXKPvBrowser::ID_COMMIT);
  new FXKMenuTitle(menu_bar_, catalogFX(MSG_MENU_OPERATIONS), nullptr, operations_menu_);
  // The keys the menu names reach the window itself: a menu command's own key acts only while the
  // command was last updated as enabled, and a closed menu is not updated when the journal changes.
  for (auto [text, id] : {std::pair{966u, ID_UNDO}, std::pair{957u, ID_REDO}})
    if (FXHotKey key = parseAccel(catalogFX(text).section('\t', 1)))
      getAccelTable()->addAccel(key, this, FXSEL(SEL_COMMAND, id));
  // The operation keys reach the window when the focused view leaves them alone.
  for (auto [key, id] : {std::pair{MKUINT(KEY_Delete, 0), ID_KEY_DELETE},
                         {MKUINT(KEY_KP_Delete, 0), ID_KEY_DELETE},
                         {MKUINT(KEY_F2, 0), ID_KEY_LABEL},
                         {MKUINT(KEY_Insert, 0), ID_KEY_CREATE},
                         {MKUINT(KEY_KP_Insert, 0), ID_KEY_CREATE},
                         {MKUINT(KEY_Return, 0), ID_KEY_PROPERTIES},
                         {MKUINT(KEY_KP_Enter, 0), ID_KEY_PROPERTIES},
                         {MKUINT(KEY_F10, SHIFTMASK), ID_KEY_CONTEXT_MENU},
                         {MKUINT(KEY_Menu, 0), ID_KEY_CONTEXT_MENU}})
    getAccelTable()->addAccel(key, this, FXSEL(SEL_COMMAND, id));

  wizards_menu_ = new FXMenuPane(this);
  for (auto [text, id, picture] : {std::tuple{1615u, ID_WIZARD_CREATE, "icon_wizard_create_16.png"},
                                   {1616u, ID_WIZARD_INCREASE, "icon_wizard_resize_16.png"},
                                   {1614u, ID_WIZARD_COPY, "icon_wizard_copy_16.png"}})
    new FXMenuCommand(wizards_menu_, catalogFX(text), services->createIcon(picture), this, id);
  new FXKMenuTitle(menu_bar_, catalogFX(MSG_MENU_WIZARDS), nullptr, wizards_menu_);

  help_menu_ = new FXMenuPane(this);
  new FXMenuCommand(help_menu_, catalogFX(MSG_MENU_CONTENTS), nullptr, this, ID_HELP);
  new FXMenuSeparator(help_menu_);
  new FXMenuSeparator(help_menu_);
  new FXMenuCommand(help_menu_, catalogFX(MSG_MENU_ABOUT), nullptr, this, ID_ABOUT);
  new FXKMenuTitle(menu_bar_, catalogFX(MSG_MENU_HELP), nullptr, help_menu_);

  panels_ = {{operations_bar, kShownInManual}, {advanced_bar, 0},       {wizard_bar, 0},
             {operations_panel, 0},            {advanced_panel, 0},     {tree_bar, 0},
             {bottom_bar, kShownInManual},     {tree_command, kMenuCommand}, {graph_command, kMenuCommand}};
  names_ = {{status_bar_, "StatusBar"},         {menu_bar_, "MenubarPanel"},   {edit_bar, "EditBar"},
            {operations_bar, "OperationsBar"}, {advanced_bar, "AdvancedBar"}, {wizard_bar, "WizardBar"},
            {explorer, "ExplorerBar"},         {operations_panel, "OperationsPanel"},
            {advanced_panel, "AdvancedPanel"}, {tree_bar, "TreeListBar"},     {bottom_bar, "BottomBar"}};
  view_mode_ = 0;
  bindHelpKey(this);
}

FXKSectroWindow::~FXKSectroWindow() {
  getApp()->removeTimeout(this, ID_NOTICE_TIMEOUT);
  getApp()->removeTimeout(this, ID_CLOSE_AGAIN);
  // The views, the graph and the legend leave the browser as they go, so they go first.
  delete partition_list_;
  delete tree_list_;
  delete graph_;
  delete legend_;
  delete preview_panel_;
  // The task panels leave the browser too.
  delete explorer_bar_;
  delete console_;
  delete undo_popup_;
  delete redo_popup_;
  // The Operations menu leaves the browser too.
  delete operations_menu_;
  operations_menu_ = nullptr;
  delete browser_;
  delete disk_menu_;
  delete view_menu_;
  delete toolbars_menu_;
  delete settings_menu_;
  delete operations_menu_;
  delete wizards_menu_;
  delete help_menu_;
}

void FXKSectroWindow::create() {
  FXMainWindow::create();
  // The View menu ends with the partition list's own entries (styles, sort column, refresh), which
  // it knows once the list has made its columns.
  new FXMenuSeparator(view_menu_);
  partition_list_->fillContextMenu(view_menu_, nullptr, false);
  view_menu_->create();
  // The stored mode is applied over the window as built (mode 0, nothing recorded): the stored
  // mode words, not the built shown states, say what the person chose.
  const int stored = loadWindowState();
  setViewMode(stored, true);
  // A kept place is where the window goes (moved only as far as needed to be wholly on the
  // screen); the first start centres it. The views were filled by the mode's refresh above (the
  // browser's first notice) before this first layout: filling them again here only repeated it.
  show(app_->settings().existingEntry(kSection, "TopState") ? PLACEMENT_VISIBLE : PLACEMENT_SCREEN);
  partition_list_->setFocus();
}

void FXKSectroWindow::resize(FXint w, FXint h) {
  FXMainWindow::resize(std::max(w, kMinimumWidth), std::max(h, kMinimumHeight));
}

void FXKSectroWindow::position(FXint x, FXint y, FXint w, FXint h) {
  FXMainWindow::position(x, y, std::max(w, kMinimumWidth), std::max(h, kMinimumHeight));
}

long FXKSectroWindow::onConfigure(FXObject* sender, FXSelector sel, void* ptr) {
  FXShell::onConfigure(sender, sel, ptr);
  // The window manager's own resizing knows no minimum of ours: a smaller size is put right.
  if (width < kMinimumWidth || height < kMinimumHeight) resize(width, height);
  // The window moved or took another size: its placement is kept (the first configure only shows
  // the window where it was put).
  const FXint now[4] = {getX(), getY(), width, height};
  if (!std::equal(now, now + 4, placed_)) {
    if (placed_[2] >= 0) settingsChanged();
    std::copy(now, now + 4, placed_);
  }
  return 1;
}

long FXKSectroWindow::onCmdSettingsChanged(FXObject*, FXSelector, void*) {
  settingsChanged();
  return 1;
}

void FXKSectroWindow::settingsChanged() {
  static constexpr FXuint kSaveDelay = 300;
  getApp()->addTimeout(this, ID_SAVE_SETTINGS, kSaveDelay);
}

namespace {
// Every section and entry, as the settings file would hold them.
std::string settingsText(FXRegistry& settings) {
  std::string text;
  for (FXint s = settings.first(); s < settings.size(); s = settings.next(s)) {
    FXStringDict* entries = settings.data(s);
    text.append("[").append(settings.key(s)).append("]\n");
    for (FXint e = entries->first(); e < entries->size(); e = entries->next(e))
      text.append(entries->key(e)).append("=").append(entries->data(e)).append("\n");
  }
  return text;
}
}  // namespace

long FXKSectroWindow::onSaveSettings(FXObject*, FXSelector, void*) {
  FXRegistry& settings = app_->settings();
  // Gathering the window's state marks the settings changed even where every value stayed: then
  // there is nothing to write.
  const bool modified = settings.isModified();
  const std::string before = settingsText(settings);
  saveWindowState();
  if (!modified && settingsText(settings) == before) settings.setModified(false);
  app_->writeSettings();
  return 1;
}

FXWindow* FXKSectroWindow::part(const char* name) const {
  for (auto [window, section] : names_)
    if (std::strcmp(section, name) == 0) return window;
  return nullptr;
}

void FXKSectroWindow::recordPanelStates() {
  if (view_mode_ != 1) return;
  for (auto& [window, word] : panels_) {
    if (window->shown()) {
      if (!(word & kShownInManual)) word |= kShownByPerson;
      word &= ~kHiddenByPerson;
    } else {
      word &= ~kShownByPerson;
      if (word & kShownInManual) word |= kHiddenByPerson;
    }
  }
}

void FXKSectroWindow::setViewMode(int mode, bool force) {
  mode = mode ? 1 : 0;
  if (mode == view_mode_ && !force) return;
  recordPanelStates();
  view_mode_ = mode;
  // The task panels refuse to show in automatic mode; in manual mode they follow the current item.
  for (FXKOperationGroupBox* box : {operations_box_, advanced_box_}) box->setAutomatic(view_mode_ == 0);
  for (auto [window, word] : panels_) {
    bool toggle;
    if (view_mode_ != 0) {
      const bool wanted = (word & kMenuCommand) ||
                          ((word & (kShownInManual | kShownByPerson)) && !(word & kHiddenByPerson));
      toggle = window->shown() != wanted;
    } else {
      toggle = window->shown();
    }
    if (toggle) window->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_TOGGLESHOWN), nullptr);
    if (view_mode_ != 0)
      window->enable();
    else
      window->disable();
  }
  fillToolbarsMenu();
  // Free space is acted on only in manual mode.
  browser_->setEnabledKinds(KIND_UNALLOCATED, view_mode_ != 0, false);
  // The Disk menu offers the operation commands in manual mode only.
  while (disk_menu_->getFirst()) delete disk_menu_->getFirst();
  fillDiskMenu();
  if (disk_menu_->id()) disk_menu_->create();
  recalc();
  browser_->refresh(static_cast<uint32_t>(-1));
}

void FXKSectroWindow::fillToolbarsMenu() {
  // Only the tool bars the mode offers: in automatic mode the Standard one alone.
  while (toolbars_menu_->getFirst()) delete toolbars_menu_->getFirst();
  toolbar_panel_->fillMenu(toolbars_menu_);
  if (toolbars_menu_->id()) toolbars_menu_->create();
}

void FXKSectroWindow::fillDiskMenu() {
  if (view_mode_ == 1 && browser_->fillContextMenu(disk_menu_, false) && disk_menu_->getFirst())
    new FXMenuSeparator(disk_menu_);
  if (app_->hasProgramPassword())
    new FXMenuCommand(disk_menu_, catalogFX(MSG_SET_PASSWORD_MENU), nullptr, this, ID_SET_PASSWORD);
  new FXMenuCommand(disk_menu_, catalogFX(MSG_SCAN_MACHINE_MENU), nullptr, this, ID_SCAN_MACHINE);
  new FXMenuCommand(disk_menu_, catalogFX(MSG_MENU_EXIT), nullptr, this, ID_EXIT);
}

void FXKSectroWindow::saveWindowState() {
  FXRegistry& settings = app_->settings();
  settings.writeIntEntry(kSection, "ViewMode", view_mode_);
  recordPanelStates();
  for (auto [window, word] : panels_) {
    auto named = names_.find(window);
    if (named != names_.end()) settings.writeIntEntry(named->second, "ViewMode", static_cast<FXint>(word));
  }
  for (auto [window, name] : names_) saveGeometry(window, settings, name);
  // The tree and the graph keep the size they were given, not the one a small window left them.
  for (auto [splitter, pane, name, vertical] :
       {std::tuple{tree_splitter_, tree_splitter_->getFirst(), "TreeListBar", false},
        {graph_splitter_, graph_splitter_->getLast(), "BottomBar", true}}) {
    const FXint wanted = splitter->wantedSize();
    const FXint now = vertical ? pane->getHeight() : pane->getWidth();
    if (wanted <= 1 || wanted == now) continue;
    if (wanted == (vertical ? pane->getDefaultHeight() : pane->getDefaultWidth()))
      settings.deleteEntry(name, vertical ? "Height" : "Width");
    else
      settings.writeIntEntry(name, vertical ? "Height" : "Width", wanted);
  }
  for (auto [box, name] : group_boxes_) box->saveState(settings, name);
  toolbar_panel_->saveState(settings, "ToolbarPanel");
  saveGeometry(this, settings, kSection);
  partition_list_->saveGeometry();
}

int FXKSectroWindow::loadWindowState() {
  FXRegistry& settings = app_->settings();
  // A part without a saved state keeps the size and shown state it was built with.
  for (auto [window, name] : names_)
    if (settings.existingSection(name)) loadGeometry(window, settings, name);
  for (auto [box, name] : group_boxes_) box->loadState(settings, name);
  toolbar_panel_->loadState(settings, "ToolbarPanel");
  if (!loadGeometry(this, settings, kSection)) return view_mode_;
  const int stored = settings.readIntEntry(kSection, "ViewMode", view_mode_) ? 1 : 0;
  for (auto& [window, word] : panels_) {
    auto named = names_.find(window);
    if (named != names_.end())
      word = static_cast<FXuint>(settings.readIntEntry(named->second, "ViewMode", static_cast<FXint>(word)));
  }
  return stored;
}

long FXKSectroWindow::onCmdMode(FXObject*, FXSelector sel, void*) {
  int mode = FXSELID(sel) == ID_MANUAL_MODE ? 1 : 0;
  setViewMode(mode, false);
  settingsChanged();
  return 1;
}

long FXKSectroWindow::onUpdMode(FXObject* sender, FXSelector sel, void*) {
  bool on = (FXSELID(sel) == ID_MANUAL_MODE) == (view_mode_ == 1);
  sender->handle(this, FXSEL(SEL_COMMAND, on ? ID_CHECK : ID_UNCHECK), nullptr);
  return 1;
}

long FXKSectroWindow::onCmdExit(FXObject*, FXSelector, void*) {
  handle(this, FXSEL(SEL_CLOSE, 0), nullptr);
  return 1;
}

long FXKSectroWindow::onCmdClose(FXObject* sender, FXSelector sel, void* ptr) {
  // A worker holds the engine from its start to its end and sends its notices to this thread (a
  // refresh's scan, a file-system check for the properties): a question to the engine here would
  // wait for the worker while the worker waits for this thread. The close is taken up again once
  // the work is done.
  if (FXKPvBrowser::engineBusy()) {
    getApp()->addTimeout(this, ID_CLOSE_AGAIN, 100);
    return 1;
  }
  if (HasStep(StepDirection::kUndo)) {
    int answer = app_->messageBox(this, 2, messageText(MSG_COMMIT_BEFORE_EXIT), FXWString(), 0x2000000E, FXWString());
    if (answer == 2) return 1;
    if (answer == 4) handle(this, FXSEL(SEL_COMMAND, ID_COMMIT), nullptr);
  }
  if (RestartNeededAfterCommit()) {
    if (app_->canStopMachine()) {
      // This program stops the machine rather than restarting it: the question says halt, so
      // nobody waits for a restart that never comes.
      int answer = app_->messageBox(this, 2, messageText(MSG_HALT_NOW), FXWString(), 14, FXWString());
      if (answer == 2) return 1;
      if (answer == 4) {
        saveWindowState();
        app_->rebootComputer();
      }
    } else {
      // The desktop program never stops the machine it runs on: the person is told that a restart
      // is needed, without the question that would offer one.
      FXWString text = messageText(MSG_RESTART_NOW);
      const int32_t question = text.indexOf(FXWString(u"\n\n"));
      if (question >= 0) text.truncate(question);
      if (app_->messageBox(this, 1, text, FXWString(), 1 | 2, FXWString()) == 2) return 1;
    }
  }
  // The program ends with its main window; the application writes the settings as it exits.
  saveWindowState();
  getApp()->exit(0);
  return 1;
}

FXKPvPreview* FXKSectroWindow::preview() const {
  return preview_panel_ ? dynamic_cast<FXKPvPreview*>(preview_panel_->preview()) : nullptr;
}

long FXKSectroWindow::onCmdCurrentItem(FXObject*, FXSelector, void*) {
  if (const FXKBrowserItem* computer = browser_->defaultRootItem()) browser_->activateItem(computer, 0, true);
  return 0;
}

namespace {
// The message box's section of the warnings the person asked not to see again.
constexpr const char* kDontShowSection = "DontShow";
}  // namespace

long FXKSectroWindow::onUpdShowWarnings(FXObject* sender, FXSelector, void*) {
  const bool none_kept = !app_->settings().existingSection(kDontShowSection);
  sender->handle(this, FXSEL(SEL_COMMAND, none_kept ? ID_CHECK : ID_UNCHECK), nullptr);
  return 1;
}

long FXKSectroWindow::onCmdShowWarnings(FXObject*, FXSelector, void*) {
  if (app_->settings().existingSection(kDontShowSection)) {
    app_->settings().deleteSection(kDontShowSection);
    settingsChanged();
  }
  return 1;
}

long FXKSectroWindow::onCmdAbout(FXObject*, FXSelector, void*) {
  static bool open = false;
  if (open) return 1;
  open = true;
  FXWString caption;
  caption.formatMessage(messageText(MSG_ABOUT_CAPTION), FXFormattable(messageText(MSG_PRODUCT_NAME)));
  app_->messageBox(this, 1, aboutText(), caption, 1, FXWString());
  open = false;
  return 1;
}

FXWString FXKSectroWindow::aboutText() {
  FXWString pattern = messageText(MSG_ABOUT_TEXT);
  // This program links to no home page: the pattern's last line is the link.
  const int32_t link = pattern.indexOf(FXWString(u"\n<link>"));
  if (link >= 0) pattern.truncate(link);
  FXWString product = messageText(MSG_PRODUCT_NAME);
  product += u'\u00AE';
  const FXFormattable arguments[] = {FXFormattable(product), FXFormattable(FXWString::fromUTF8(TABULON_VERSION " ")),
                                     FXFormattable(FXWString::fromUTF8(TABULON_BUILD)), FXFormattable(0),
                                     FXFormattable(FXWString())};
  FXWString text;
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(pattern, arguments, 5, text, status);
  return U_FAILURE(status) ? product : text;
}

long FXKSectroWindow::onCmdHelp(FXObject*, FXSelector, void*) {
  showHelpContents(app_->settings());
  return 1;
}

long FXKSectroWindow::onCmdHomePage(FXObject*, FXSelector, void*) {
  // The desktop's opener starts on its own; the wait cursor covers only its start.
  getApp()->beginWaitCursor();
  openAddress(catalogFX(MSG_HOME_PAGE_ADDRESS).text());
  getApp()->endWaitCursor();
  return 1;
}

long FXKSectroWindow::onCmdCommit(FXObject*, FXSelector, void*) {
  // The browser commits (the close question sends it here).
  browser_->handle(this, FXSEL(SEL_COMMAND, FXKPvBrowser::ID_COMMIT), nullptr);
  return 1;
}

long FXKSectroWindow::onCmdOperationKey(FXObject*, FXSelector sel, void*) {
  // The keys act only where the commands are offered: in manual mode.
  if (view_mode_ != 1) return 0;
  uint32_t command = FXKPvBrowser::ID_PROPERTIES;
  switch (FXSELID(sel)) {
    case ID_KEY_DELETE: command = FXKPvBrowser::ID_DELETE; break;
    case ID_KEY_LABEL: command = FXKPvBrowser::ID_LABEL; break;
    case ID_KEY_CREATE: command = FXKPvBrowser::ID_CREATE_PARTITION; break;
    default: break;
  }
  const FXKPvBrowser::CommandState state = browser_->commandState(command);
  if (state.enabled) {
    browser_->handle(this, FXSEL(SEL_COMMAND, command), nullptr);
  } else if (state.why != FXKPvBrowser::WHY_BUSY) {
    // A key has no greyed look: the status line says why nothing happened.
    getApp()->beep();
    showNotice(FXKPvBrowser::whyText(state, command));
  }
  return 1;
}

long FXKSectroWindow::onCmdContextMenuKey(FXObject*, FXSelector, void*) {
  // The focused view opens its menu at its current item, as for a right click there.
  FXWindow* focused = this;
  while (focused->getFocus()) focused = focused->getFocus();
  if (focused == this) return 0;
  focused->handle(this, FXSEL(SEL_COMMAND, FXWindow::ID_QUERY_MENU), nullptr);
  return 1;
}

void FXKSectroWindow::showNotice(const FXWString& text) {
  FXStatusLine* line = status_bar_->getStatusLine();
  if (!getApp()->hasTimeout(this, ID_NOTICE_TIMEOUT)) normal_status_ = line->getNormalText();
  browser_->setNotice(text);
  line->setNormalText(fx(text));
  line->setText(fx(text));
  getApp()->addTimeout(this, ID_NOTICE_TIMEOUT, 5000);
}

long FXKSectroWindow::onNoticeTimeout(FXObject*, FXSelector, void*) {
  browser_->setNotice(FXWString());
  status_bar_->getStatusLine()->setNormalText(normal_status_);
  return 1;
}

long FXKSectroWindow::onCmdWizard(FXObject*, FXSelector sel, void*) {
  const int kind = FXSELID(sel) == ID_WIZARD_CREATE ? 0 : FXSELID(sel) == ID_WIZARD_INCREASE ? 2 : 3;
  const bool finished = app_->runWizard(this, kind);
  // Finish queued steps: every view reads the model again; otherwise only the journal's notice.
  browser_->refresh(finished ? ~0u : CHANGE_JOURNAL);
  return 1;
}

long FXKSectroWindow::onCmdScanMachine(FXObject*, FXSelector, void*) {
  if (MachineScanAsked()) return 1;
  // Yes and No (4 | 8); the answer is the button's bit.
  if (app_->messageBox(this, 2, messageText(MSG_SCAN_MACHINE_QUESTION), FXWString(), 4 | 8, FXWString()) != 4)
    return 1;
  // The disks are found again with the scan asked for; declined (pending steps kept), nothing changes.
  AskForMachineScan(true);
  if (!app_->rescanDisks(this)) {
    AskForMachineScan(false);
    return 1;
  }
  browser_->refresh(static_cast<uint32_t>(-1));
  return 1;
}

long FXKSectroWindow::onUpdScanMachine(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, MachineScanAsked() ? ID_DISABLE : ID_ENABLE), nullptr);
  return 1;
}

long FXKSectroWindow::onCmdConsole(FXObject*, FXSelector, void*) {
  if (!console_) console_ = app_->makeOperationConsole(this);
  if (!console_) return 1;
  if (!console_->id()) console_->create();
  console_->show(PLACEMENT_OWNER);
  console_->raise();
  return 1;
}

long FXKSectroWindow::onCmdSetPassword(FXObject*, FXSelector, void*) {
  if (app_->hasProgramPassword()) app_->changeProgramPassword(this);
  return 1;
}

namespace {
// The browser's command for each of the window's undo and redo commands.
FXuint browserUndoId(FXuint id) {
  switch (id) {
    case FXKSectroWindow::ID_UNDO: return FXKPvBrowser::ID_UNDO;
    case FXKSectroWindow::ID_REDO: return FXKPvBrowser::ID_REDO;
    case FXKSectroWindow::ID_UNDO_ALL: return FXKPvBrowser::ID_UNDO_ALL;
    default: return FXKPvBrowser::ID_REDO_ALL;
  }
}
}  // namespace

long FXKSectroWindow::onCmdUndoRedo(FXObject*, FXSelector sel, void*) {
  // A key comes whatever the commands' shown state: the same checks as their update.
  const FXuint id = FXSELID(sel);
  const StepDirection direction = id == ID_REDO || id == ID_REDO_ALL ? StepDirection::kRedo : StepDirection::kUndo;
  if (app_->commitWindowOpen() || !HasStep(direction)) return 1;
  return browser_->handle(this, FXSEL(SEL_COMMAND, browserUndoId(FXSELID(sel))), nullptr);
}

long FXKSectroWindow::onUpdUndoRedo(FXObject* sender, FXSelector sel, void*) {
  // The engine is busy while a worker runs (the commit window is up): nothing to offer then.
  if (app_->commitWindowOpen()) {
    sender->handle(this, FXSEL(SEL_COMMAND, ID_DISABLE), nullptr);
    return 1;
  }
  return browser_->handle(sender, FXSEL(SEL_UPDATE, browserUndoId(FXSELID(sel))), nullptr);
}

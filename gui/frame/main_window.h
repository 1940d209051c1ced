#pragma once
// The program's main window: menu bar, tool dock, status bar and the places of the explorer bar,
// the disk tree, the partition list and the disk graph. The views themselves plug in later; until
// then each place is an empty frame of its own name.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKAppServices;
class FXKExplorerBar;
class FXKExplorerToolbarPanel;
class FXKGroupBox;
class FXKOperationGroupBox;
class FXKPaneSplitter;
class FXKPvBrowser;
class FXKPvGraphView;
class FXKPvPreview;
class FXKPvPreviewPanel;
class FXKPvPartitionList;
class FXKPvTreeList;

// The bar under the list: the disk graph and its legend. It asks for no room while the graph has no
// line to show; given less than it asks for, the windows that fill y (the graph, which scrolls)
// give way and the others keep their height for the width.
class FXKBottomPacker : public FX::FXVerticalFrame {
  FXDECLARE(FXKBottomPacker)
 public:
  explicit FXKBottomPacker(FX::FXComposite* parent_window, FX::FXuint opts);
  void layout() override;
  // The height at the bar's own width (its default width before it has one).
  FX::FXint getDefaultHeight() override;
  FX::FXint getHeightForWidth(FX::FXint w) override;

 protected:
  FXKBottomPacker() = default;
};

class FXKSectroWindow : public FX::FXMainWindow, public FXKPainted {
  FXDECLARE(FXKSectroWindow)
 public:
  FXK_PAINTED_HANDLERS

 public:
  // Help topics of the window's parts: the help key opens the one around the focused window.
  enum : uint32_t {
    kHelpExplorerBar = 10002,
    kHelpTree = 10003,
    kHelpPartitionList = 10004,
    kHelpDiskGraph = 10005,
  };
  enum {
    ID_EXIT = FX::FXMainWindow::ID_LAST,
    ID_HELP,
    ID_ABOUT,
    ID_WIZARD_CREATE,
    ID_WIZARD_INCREASE,
    ID_WIZARD_COPY,
    ID_AUTOMATIC_MODE,
    ID_MANUAL_MODE,
    ID_SET_PASSWORD,
    ID_HOMEPAGE,
    ID_SHOW_WARNINGS,
    ID_CURRENT_ITEM,
    ID_UNDO,
    ID_REDO,
    ID_UNDO_ALL,
    ID_REDO_ALL,
    ID_PENDING,
    ID_COMMIT,
    // The keys a person expects in the views: Delete, F2 (label), Insert (create), Enter
    // (properties), and Shift+F10 or the Menu key for the focused view's context menu.
    ID_KEY_DELETE,
    ID_KEY_LABEL,
    ID_KEY_CREATE,
    ID_KEY_PROPERTIES,
    ID_KEY_CONTEXT_MENU,
    ID_NOTICE_TIMEOUT,
    ID_CONSOLE,
    ID_SCAN_MACHINE,
    ID_CLOSE_AGAIN,
    ID_SETTINGS_CHANGED,
    ID_SAVE_SETTINGS,
    ID_LAST
  };

  explicit FXKSectroWindow(FXKAppServices* services);
  ~FXKSectroWindow() override;

  void create() override;
  FX::FXint getDefaultWidth() override { return 620; }
  FX::FXint getDefaultHeight() override { return 470; }
  // The smallest size at which every bar and view keeps a usable place; asked for less (by the
  // program, a stored size or the window manager), the window takes this.
  static constexpr FX::FXint kMinimumWidth = 400, kMinimumHeight = 300;
  // The tree's width in a window too narrow for it and the list and graph beside it: its
  // expanders, icons and the disks' names stay whole, unless the graph's legend, which cannot
  // scroll, would be cut off.
  static constexpr FX::FXint kTreeLeastWidth = 100;
  // The partition list's height in a window too low for it and the graph below it: a row of tiles
  // or a few rows of details stay in sight, the rest scrolls.
  static constexpr FX::FXint kListLeastHeight = 70;
  // The graph's height, over its legend, before the list gives way: a line and its scroll bar.
  static constexpr FX::FXint kGraphLeastHeight = 50;
  void resize(FX::FXint w, FX::FXint h) override;
  void position(FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) override;
  long onConfigure(FX::FXObject*, FX::FXSelector, void*);
  long onCmdSettingsChanged(FX::FXObject*, FX::FXSelector, void*);
  long onSaveSettings(FX::FXObject*, FX::FXSelector, void*);
  // A setting changed: the window's state is put into the settings and they are written a moment
  // later (once for a burst of changes, as a drag makes).
  void settingsChanged();

  // Applies interface mode 0 (automatic) or 1 (manual), unless it is the mode already and force is
  // not set. Manual mode shows the parts shown by default and those the person showed the last time
  // manual mode was on; automatic mode hides and disables them all.
  void setViewMode(int mode, bool force);
  // The window's state in the settings: the mode, each governed part's mode word, and the place,
  // size and shown state of the window and its named parts. Saved as the window closes (and after
  // the first-run answer); loaded as it is created.
  void saveWindowState();
  int viewMode() const { return view_mode_; }
  FX::FXStatusBar* statusBar() const { return status_bar_; }
  FX::FXMenuBar* menuBar() const { return menu_bar_; }
  FX::FXButton* linkButton() const { return link_button_; }
  FXKPvBrowser* browser() const { return browser_; }
  FXKPvPartitionList* partitionList() const { return partition_list_; }
  FXKPvTreeList* treeList() const { return tree_list_; }
  FXKPvGraphView* diskGraph() const { return graph_; }
  // The Details panel's preview; none until the browser had a current item.
  FXKPvPreview* preview() const;
  FXKPvPreviewPanel* previewPanel() const { return preview_panel_; }
  FXKExplorerBar* explorerBar() const { return explorer_bar_; }
  FXKOperationGroupBox* operationsBox() const { return operations_box_; }
  FXKOperationGroupBox* advancedBox() const { return advanced_box_; }
  // The part kept under the settings section `name` ("OperationsBar", "TreeListBar", ...); null
  // when there is none.
  FX::FXWindow* part(const char* name) const;

  long onCmdClose(FX::FXObject*, FX::FXSelector, void*);
  long onCmdExit(FX::FXObject*, FX::FXSelector, void*);
  long onCmdAbout(FX::FXObject*, FX::FXSelector, void*);
  // The About box's text: the product, the version and build number this program was built as.
  static FXWString aboutText();
  long onCmdHelp(FX::FXObject*, FX::FXSelector, void*);
  // The maker's home page, through the desktop's opener.
  long onCmdHomePage(FX::FXObject*, FX::FXSelector, void*);
  long onCmdMode(FX::FXObject*, FX::FXSelector, void*);
  long onUpdMode(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCommit(FX::FXObject*, FX::FXSelector, void*);
  long onCmdUndoRedo(FX::FXObject*, FX::FXSelector, void*);
  long onUpdUndoRedo(FX::FXObject*, FX::FXSelector, void*);
  long onCmdOperationKey(FX::FXObject*, FX::FXSelector, void*);
  long onCmdContextMenuKey(FX::FXObject*, FX::FXSelector, void*);
  long onNoticeTimeout(FX::FXObject*, FX::FXSelector, void*);
  long onCmdConsole(FX::FXObject*, FX::FXSelector, void*);
  long onCmdSetPassword(FX::FXObject*, FX::FXSelector, void*);
  long onCmdWizard(FX::FXObject*, FX::FXSelector, void*);
  // "My Computer" in the status bar: the computer becomes the current item.
  long onCmdCurrentItem(FX::FXObject*, FX::FXSelector, void*);
  // View > Settings > Show All Warnings: checked while no warning is kept off; the command brings
  // back every warning the person asked not to see again.
  long onUpdShowWarnings(FX::FXObject*, FX::FXSelector, void*);
  long onCmdShowWarnings(FX::FXObject*, FX::FXSelector, void*);
  // The machine's own disks, added to the views after the person agrees (TABULON_SCAN_DISKS).
  long onCmdScanMachine(FX::FXObject*, FX::FXSelector, void*);
  long onUpdScanMachine(FX::FXObject*, FX::FXSelector, void*);

  // Says in the status line, for a few seconds, why a command asked for by its key did not run.
  void showNotice(const FXWString& text);
  // Fills the Disk menu: the operation commands in manual mode, then Exit.
  void fillDiskMenu();
  // Fills View > Toolbars: a check per tool bar the mode offers (which shows or hides it), the icon
  // sizes and the text labels.
  void fillToolbarsMenu();
  FX::FXMenuPane* toolbarsMenu() const { return toolbars_menu_; }
  FXKExplorerToolbarPanel* toolbarPanel() const { return toolbar_panel_; }

 protected:
  FXKSectroWindow() = default;

 private:
  void recordPanelStates();
  // Loads the parts' states and mode words; answers the stored mode.
  int loadWindowState();
  FXKAppServices* app_ = nullptr;
  FXKPvBrowser* browser_ = nullptr;
  FXKPvGraphView* graph_ = nullptr;
  FXKPvPreviewPanel* preview_panel_ = nullptr;
  FX::FXComposite* legend_ = nullptr;
  FXKExplorerBar* explorer_bar_ = nullptr;
  FXKOperationGroupBox* operations_box_ = nullptr;
  FXKOperationGroupBox* advanced_box_ = nullptr;
  // The explorer bar's task panels, each keeping its open or closed state under its section.
  std::map<FXKGroupBox*, const char*> group_boxes_;
  int view_mode_ = 0;
  // The place and size the window had at its last configure; none before the first.
  FX::FXint placed_[4] = {-1, -1, -1, -1};
  // The windows the interface mode governs, with their mode words (0x1 shown by default in manual
  // mode, 0x2 a menu command, 0x10 shown by the person, 0x20 hidden by the person).
  std::map<FX::FXWindow*, FX::FXuint> panels_;
  // The parts that keep their state under a settings section of their own name.
  std::map<FX::FXWindow*, const char*> names_;
  FX::FXMenuBar* menu_bar_ = nullptr;
  FX::FXButton* link_button_ = nullptr;
  FX::FXStatusBar* status_bar_ = nullptr;
  FXKPvPartitionList* partition_list_ = nullptr;
  FXKPvTreeList* tree_list_ = nullptr;
  // Holds the tree and, beside it, the list and the graph.
  FXKPaneSplitter* tree_splitter_ = nullptr;
  // Holds the list and, below it, the graph and its legend.
  FXKPaneSplitter* graph_splitter_ = nullptr;
  FX::FXMenuPane* disk_menu_ = nullptr;
  FX::FXMenuPane* view_menu_ = nullptr;
  FX::FXMenuPane* settings_menu_ = nullptr;
  FX::FXMenuPane* toolbars_menu_ = nullptr;
  // The strip of tool bars; it fills the Toolbars menu and keeps the buttons' look.
  FXKExplorerToolbarPanel* toolbar_panel_ = nullptr;
  FX::FXMenuPane* operations_menu_ = nullptr;
  FX::FXMenuPane* wizards_menu_ = nullptr;
  FX::FXMenuPane* help_menu_ = nullptr;
  // The step lists behind the Undo and Redo buttons' arrows.
  FX::FXPopup* undo_popup_ = nullptr;
  FX::FXPopup* redo_popup_ = nullptr;
  FX::FXTopWindow* console_ = nullptr;
  FX::FXString normal_status_;
};

#pragma once
// The main window's Operations menu. A closed menu gets no update pass from the toolkit, so its
// commands would keep the state they had when it was last open; this menu listens to the browser
// instead and has every command ask its target again at each of the browser's notices, so an
// entry (and the key it names) is enabled exactly while its command applies.
#include <cstdint>

#include "gui/fox.h"

class FXKPvBrowser;

class FXKExplorerMenu : public FX::FXMenuPane {
  FXDECLARE(FXKExplorerMenu)
 public:
  FXKExplorerMenu(FX::FXWindow* menu_owner, FXKPvBrowser* browser, FX::FXuint opts = 0);
  ~FXKExplorerMenu() override;
  void create() override;
  void destroy() override;
  // Every command of the menu asks its target for its state.
  void refresh(uint32_t mask);

  long onBrowser(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKExplorerMenu() = default;

 private:
  FXKPvBrowser* browser_ = nullptr;
};

// A command of the explorer menu: its state comes from its target when the menu refreshes.
class FXKExplorerMenuCommand : public FX::FXMenuCommand {
  FXDECLARE(FXKExplorerMenuCommand)
 public:
  FXKExplorerMenuCommand(FX::FXComposite* container, const FX::FXString& text, FX::FXIcon* picture = nullptr,
                         FX::FXObject* receiver = nullptr, FX::FXSelector selector = 0, FX::FXuint opts = 0);
  void refresh();

 protected:
  FXKExplorerMenuCommand() = default;
};

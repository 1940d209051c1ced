#pragma once
// The properties dialog: the property view of the browser's current item (a computer, a disk or a
// holder) with an OK button. Closing it or OK first stops a check the view still runs.
#include "dialogs/operations/operation_dialog.h"

class FXKBrowser;
class FXKPropertyView;

class FXKPropertyDialog : public FXKOperationDialog {
  FXDECLARE(FXKPropertyDialog)
 public:
  FXKPropertyDialog(FX::FXWindow* owner, FXKBrowser* owner_browser, const FXWString& title, const FXWString& text,
                    FX::FXIcon* icon, FX::FXuint options);
  void create() override;
  FX::FXint getDefaultWidth() override;
  virtual FXKPropertyView* createView(FX::FXComposite* content);
  FXKPropertyView* propertyView() const { return view; }

  long onClose(FX::FXObject*, FX::FXSelector, void*);
  long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPropertyDialog() = default;
  FXKBrowser* browser = nullptr;
  FXKPropertyView* view = nullptr;
};

class FXKPvPropertiesDialog : public FXKPropertyDialog {
  FXDECLARE(FXKPvPropertiesDialog)
 public:
  // An empty title names the current item ("{0} Properties"); an empty text is the usual hint.
  FXKPvPropertiesDialog(FX::FXWindow* owner, FXKBrowser* owner_browser, const FXWString& title,
                        const FXWString& text, FX::FXIcon* icon, FX::FXuint options);
  FXKPropertyView* createView(FX::FXComposite* content) override;

 protected:
  FXKPvPropertiesDialog() = default;
};

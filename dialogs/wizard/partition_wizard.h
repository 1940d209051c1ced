#pragma once
// The partition wizard of the Wizards menu: create a partition (on unallocated space, or on free
// space gathered from the partitions the person marks), increase a partition's free space, and copy
// a partition to a place the person picks (room gathered there the same way). It
// collects the person's choices page by page, asks the engine what is possible (placement.h), and
// on entering its last page queues the operation as ordinary pending steps; Finish keeps them for
// the commit, Back from the last page and Cancel take them back.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/wstring.h"
#include "engine/planning/placement.h"
#include "dialogs/wizard/wizard_dialog.h"

class FXKPvBrowser;
class FXKWizardBaseSubitem;
class FXKWizardBrowser;
class FXKWizardRadio;
class FXKWizardSizeSpinner;
class FXKWizardSlider;
class FXKWizardTextView;
class FXKWizardDescription;
class FXKWizardComboSubitem;
class FXKWizardTextField;

class FXKCreatePartitionWizard : public FXKWizardDialog {
  FXDECLARE(FXKCreatePartitionWizard)
 public:
  enum { ID_BROWSER_A = 0, ID_BROWSER_B = 1, ID_BROWSER_C = 2 };
  enum Page : int32_t {
    PAGE_METHOD = 0,
    PAGE_DISK = 1,
    PAGE_SHRINK = 2,
    PAGE_INCREASE = 3,
    PAGE_COPY_SOURCE = 4,
    PAGE_COPY_PLACE = 5,
    PAGE_SIZE = 6,
    PAGE_TYPE = 7,
    PAGE_FILE_SYSTEM = 8,
    PAGE_LETTER = 9,
    PAGE_LABEL = 10,
    PAGE_PREVIEW = 11,
  };

  // kind: FXKWizardPlacement::kCreate, kIncrease or kCopy.
  FXKCreatePartitionWizard(FX::FXWindow* ownerWindow, int32_t kind);
  ~FXKCreatePartitionWizard() override;

  int32_t getNextPage(int32_t page) override;
  void finish() override;
  int32_t enterPage(int32_t page) override;
  bool backToPage(int32_t page) override;
  void beforeShowPage(int32_t page) override;
  void afterShowPage(int32_t page) override;
  bool onClose() override;
  void initHelpTopics() override;
  long onPageUpdate(FX::FXObject*, int32_t, void*) override;

  long onBrowserChanged(FX::FXObject*, FX::FXSelector, void*);
  long onUpdNext(FX::FXObject*, FX::FXSelector, void*);

  FXKWizardPlacement& plan() { return plan_; }
  const FXWString& labelText() const { return label_text_; }
  FXKPvBrowser* browserA() const;
  FXKPvBrowser* browserB() const;
  FXKPvBrowser* browserC() const;
  FXKPvBrowser* browserD() const;
  FXKWizardSizeSpinner* sizeSpinner() const { return size_; }
  FXKWizardSlider* sizeSlider() const { return slider_; }
  // The bytes one step of the size slider stands for.
  int64_t sliderUnit() const { return sliderUnit_; }
  FXKWizardComboSubitem* fileSystemBox() const { return fs_; }
  FXKWizardTextField* labelField() const { return label_; }

 protected:
  FXKCreatePartitionWizard() = default;

 private:
  void buildPages();
  // The help id a control of the page gets each time the page is shown.
  template <class T>
  T* withHelp(int32_t page, T* subitem, uint32_t id) {
    controlHelp_[page].push_back({subitem, id});
    return subitem;
  }
  bool nextAllowed();
  void fillFileSystems();
  bool readFileSystem();
  void fillLetters();
  void setSliderRange();

  FXKWizardPlacement plan_;
  FXWString label_text_;  // the label page's text, handed to the plan as bytes at Finish
  int32_t method_ = 0;  // page 0's radios: 0 unallocated space, 1 free space of partitions
  // Leaving the page that picked the partition to grow or copy: the wizard's fields follow it.
  void takeSource();
  void takeCopyPlace();

  std::unique_ptr<FXKWizardBrowser> a_, b_, c_, d_;
  FXKWizardRadio* typeRadios_[3] = {nullptr, nullptr, nullptr};
  FXKWizardDescription* typeDescription_ = nullptr;
  FXKWizardSizeSpinner* size_ = nullptr;
  FXKWizardSlider* slider_ = nullptr;
  // The size on the slider, in units of 512 bytes (more where a disk's sizes pass the slider's
  // range), and what the size controls showed at the last update pass.
  int32_t sizeUnits_ = 0;
  int64_t sliderUnit_ = 512;
  int32_t lastUnitsSeen_ = 0;
  int64_t lastSizeSeen_ = 0;
  FXKWizardTextView* minimumText_ = nullptr;
  FXKWizardTextView* maximumText_ = nullptr;
  FXKWizardComboSubitem* fs_ = nullptr;
  FXKWizardComboSubitem* letters_ = nullptr;
  FXKWizardTextField* label_ = nullptr;
  uint32_t offeredFs_ = 0;
  uint32_t letterSet_ = 0;
  bool limitsComputed_ = false;
  struct ControlHelp {
    FXKWizardBaseSubitem* subitem;
    uint32_t id;
  };
  std::map<int32_t, std::vector<ControlHelp>> controlHelp_;
};

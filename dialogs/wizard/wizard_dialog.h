#pragma once
// A table-driven wizard: one page at a time under a common header (title and description), with
// Back, Next and Cancel (and Help where the program has help), a history of the pages shown for Back,
// help (the help key opens the focused control's topic; the Help command the page's named topic,
// else the wizard's), and pages whose content is a chain
// of layout items (wizard_items.h). The concrete wizard fills the page table in its constructor and
// decides the page order, prepares and vetoes pages and finishes; nothing is built until the window
// is created, and a page's widgets exist only while it is shown (unless it is kept).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/wstring.h"
#include "gui/fox.h"
#include "gui/widgets/spinner.h"

class FXKTextView;
class FXKWizardBaseItem;
class FXKWizardPage;

// One page of the table.
struct FXKWizardPageInfo {
  enum : uint32_t {
    FLAG_KEEP = 0x2,       // the page's widgets are hidden, not destroyed, when another shows
    FLAG_BACK_HERE = 0x4,  // history rules of Back
    FLAG_BACK_SKIP = 0x8,
    FLAG_PROCEED = 0x10,  // Next reads "&Proceed"
    FLAG_PLAIN_COLUMN = 0x20000,  // the items stack in a plain column, not in the page's grid
    FLAG_ITEMS_BORROWED = 0x40000,
  };
  int32_t number = -1;
  FXWString title;
  FXWString description;
  FX::FXColor background = FXRGB(255, 255, 255);
  uint32_t flags = 0;
  FXKWizardBaseItem* items = nullptr;  // first item of the page's chain
  uint32_t helpId = 0;  // the page's help id: a key into the wizard's named topics
  int32_t lastPage = -1;
  int32_t backTarget = -1;
  FX::FXPacker* frame = nullptr;
  FXKWizardPage* page = nullptr;
};

// The page object: answers the wizard's page commands. The base allows everything.
class FXKWizardPage : public FX::FXObject {
  FXDECLARE(FXKWizardPage)
 public:
  FXKWizardPage() = default;
  ~FXKWizardPage() override = default;
  // Takes the page's frame, number, wizard and the flags of its table entry; false refuses the page.
  virtual bool init(int32_t number, FX::FXPacker* frame, FX::FXObject* wizard, uint32_t flags);
  virtual void destroyPage() {}
  virtual bool next() { return true; }
  virtual bool back() { return true; }
  virtual bool cancel() { return true; }
  virtual bool help() { return true; }
  virtual void shown() {}
  // The page's widgets exist on the display: the first one to type into takes the focus.
  virtual void created() {}
  virtual void hidden() {}
  virtual void giveItems(FXKWizardBaseItem*) {}

  int32_t pageNumber() const { return number_; }
  FX::FXPacker* frame() const { return frame_; }
  FX::FXObject* wizard() const { return wizard_; }
  // The id the page's notices carry: ID_PAGE_FIRST + the page's number.
  FX::FXSelector messageId() const { return static_cast<FX::FXSelector>(10071 + number_); }

 protected:
  int32_t number_ = -1;
  FX::FXPacker* frame_ = nullptr;
  FX::FXObject* wizard_ = nullptr;
};

class FXKWizardDialog : public FX::FXDialogBox, public FXKFieldNotes {
  FXDECLARE_ABSTRACT(FXKWizardDialog)
 public:
  enum {
    ID_HELP = 61,
    ID_CANCEL_PAGE = 62,
    ID_BACK = 64,
    ID_NEXT = 65,
    ID_PAGE_FIRST = 10071,
    ID_PAGE_LAST = 20071,
    ID_HELP_KEY,
  };
  // Help ids of the buttons (Next reads Finish on a last page, whose concrete wizard gives it
  // kHelpFinish).
  static constexpr uint32_t kHelpCancel = 1001, kHelpNext = 1002, kHelpBack = 1003, kHelpFinish = 1004,
                            kHelpHelp = 1005;
  // Option bits beside the toolkit's decorations.
  enum : FX::FXuint {
    WIZARD_CANCEL = 0x80000000,
    WIZARD_NEXT = 0x40000000,
    WIZARD_BACK = 0x20000000,
    WIZARD_HELP = 0x10000000,
  };

  FXKWizardDialog(FX::FXWindow* ownerWindow, const FXWString& caption, FX::FXIcon* headerIcon, FX::FXuint wizardOptions,
                  FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h);
  ~FXKWizardDialog() override;

  void create() override;
  void destroy() override;

  // The page table (filled by the concrete wizard before the window is created).
  FXKWizardPageInfo* addPage(int32_t number, const FXWString& pageTitle, const FXWString& pageText,
                             FXKWizardBaseItem* items, uint32_t pageFlags = 0);
  FXKWizardPageInfo* pageInfo(int32_t number);
  int32_t currentPage() const { return current_; }
  FXKWizardPage* currentPageObject();
  size_t historySize() const { return history_.size(); }

  FX::FXButton* nextButton() const { return next_; }
  FX::FXButton* backButton() const { return back_; }
  FX::FXButton* cancelButton() const { return cancel_; }
  FX::FXButton* helpButton() const { return help_; }
  // The wizard window's own help id: the topic of help asked for on a page without a named topic,
  // and of the help key where the focused control names none.
  void setHelpTopic(uint32_t topic) { helpTopic_ = topic; }
  uint32_t helpTopic() const { return helpTopic_; }
  // The current page's help id, 0 when none.
  uint32_t pageHelpId();
  // The name of the topic a page's help id stands for; null when the wizard names none for it.
  const FXWString* helpTopicName(uint32_t id) const;
  // A field's note under the page (what a typed value came to); empty takes it away.
  void showFieldNote(const FXWString& text) override;
  FX::FXLabel* noteLine() const { return note_; }
  FXKTextView* titleView() const { return title_; }
  FXKTextView* descriptionView() const { return description_; }

  // The concrete wizard's part.
  virtual int32_t getNextPage(int32_t page) = 0;  // -1 asks for the first; an answer of -1 finishes
  virtual int32_t getPreviousPage(int32_t page);
  virtual void finish() = 0;
  // > 0 show, 0 stay, -k skip to page k.
  virtual int32_t enterPage(int32_t) { return 1; }
  virtual bool backToPage(int32_t) { return true; }
  virtual void beforeShowPage(int32_t) {}
  virtual void afterShowPage(int32_t) {}
  virtual void onHidePage(int32_t) {}
  virtual bool onClose() { return true; }
  // Fills the named topics (addHelpTopic) when the window is created.
  virtual void initHelpTopics() {}
  virtual long onPageUpdate(FX::FXObject*, int32_t, void*) { return 1; }
  virtual long onPageCommand(FX::FXObject*, int32_t, void*) { return 1; }
  virtual long onPageChanged(FX::FXObject*, int32_t, void*) { return 1; }

  long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
  long onCmdNext(FX::FXObject*, FX::FXSelector, void*);
  long onCmdBack(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
  long onCmdClose(FX::FXObject*, FX::FXSelector, void*);
  long onCmdHelp(FX::FXObject*, FX::FXSelector, void*);
  long onHelpKey(FX::FXObject*, FX::FXSelector, void*);
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*);
  long onPageMessage(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKWizardDialog() = default;
  void showPage(int32_t n);
  void showPageHeader(const FXKWizardPageInfo& info);
  void addHelpTopic(uint32_t id, const FXWString& name) { helpTopics_[id] = name; }
  // Deletes every page's widgets and page object; a concrete wizard calls it before the objects its
  // controls show (its browsers) go.
  void dropPages();
  // While work of the wizard runs on a worker (events are still handled), Next, Back and Cancel
  // wait for it.
  void setBusy(bool on) { busy_ = on; }
  bool busy() const { return busy_; }

 private:
  FX::FXButton* cancel_ = nullptr;
  FX::FXButton* next_ = nullptr;
  FX::FXButton* back_ = nullptr;
  FX::FXButton* help_ = nullptr;
  uint32_t helpTopic_ = 0;
  std::map<uint32_t, FXWString> helpTopics_;
  FX::FXVerticalFrame* content_ = nullptr;
  FX::FXLabel* note_ = nullptr;
  FX::FXHorizontalFrame* header_ = nullptr;
  FX::FXLabel* headerIcon_ = nullptr;
  FXKTextView* title_ = nullptr;
  FXKTextView* description_ = nullptr;
  int32_t current_ = -1;
  int32_t backTarget_ = -1;
  bool busy_ = false;
  std::vector<std::unique_ptr<FXKWizardPageInfo>> pages_;
  std::vector<FXKWizardPageInfo> history_;  // newest last; copies own neither frame nor page
};

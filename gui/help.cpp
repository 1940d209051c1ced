#include "gui/help.h"

#include <fxkeys.h>

#include <cstdio>

#include "app/catalog.h"
#include "app/file.h"
#include "app/win_api.h"
#include "gui/app_services.h"

namespace {

// The help address goes to the desktop's opener through the text-API layer, which starts it on its
// own (no shell reads the address, nothing waits for the help window) and reaps it.
bool desktopOpener(const std::string& url) {
  FXWString address = FXWString::fromUTF8(url);
  const auto started =
      reinterpret_cast<intptr_t>(winApi->ShellExecute(nullptr, u"open", address.text(), nullptr, nullptr, 1));
  return started > 32;
}

FXKHelpOpener current_opener = nullptr;

std::string programFolder() {
  std::string path;
  if (const UChar* p = module_path()) FXWString(p).toUTF8String(path);
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Keeps the path one argument and one file name: every byte outside the unreserved set and '/' is
// written as %XX.
std::string percentEncoded(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Without the setting the shipped pages serve, so help works on every machine; a setting written
// empty is the person's choice of no help.
FXWString helpFile(FX::FXRegistry& settings) {
  if (!settings.existingEntry("SETTINGS", "HelpFile")) return FXWString::fromUTF8(kShippedHelpFile);
  return fromFXString(settings.readStringEntry("SETTINGS", "HelpFile", ""));
}

// The help file as a path a person can open: a relative name lies beside the program.
std::string helpFilePath(const FXWString& file) {
  std::string path;
  file.toUTF8String(path);
  if (path.empty() || path[0] != '/') path = programFolder() + "/" + path;
  return path;
}

// Without the desktop's opener nothing would show and nothing would say why: the person is told
// where the pages are, to open them by hand.
void openUrl(const std::string& url, const FXWString& file) {
  if (openAddress(url)) return;
  FXKAppServices* services = FXKAppServices::current();
  if (!services) return;
  FXWString text;
  text.formatMessage(messageText(MSG_HELP_NOT_OPENED), FXFormattable(FXWString::fromUTF8(helpFilePath(file))));
  services->messageBox(nullptr, 3, text, FXWString(), 0, FXWString());
}

bool openTopic(uint32_t topic, FX::FXRegistry& settings) {
  const FXWString file = helpFile(settings);
  if (!file.isEmpty()) openUrl(helpTopicUrl(file, topic), file);
  return true;
}

}  // namespace

bool openAddress(const std::string& url) {
  FXKHelpOpener opener = current_opener ? current_opener : desktopOpener;
  return opener(url);
}

FXKHelpOpener setHelpOpener(FXKHelpOpener opener) {
  FXKHelpOpener previous = current_opener;
  current_opener = opener;
  return previous;
}

uint32_t helpTopicOf(FX::FXWindow* window) {
  if (!window) return 0;
  if (const auto own = static_cast<uint32_t>(window->handle(window, FXSEL(SEL_HELP_TOPIC, 0), nullptr))) return own;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window->getUserData()));
}

void setHelpId(FX::FXWindow* window, uint32_t id) {
  if (window) window->setUserData(reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

namespace {
std::string helpFileUrl(const FXWString& file) { return "file://" + percentEncoded(helpFilePath(file)); }
}  // namespace

std::string helpTopicUrl(const FXWString& file, uint32_t topic) {
  return helpFileUrl(file) + "#" + std::to_string(topic);
}

std::string helpTopicUrl(const FXWString& file, const FXWString& topicName) {
  std::string name;
  topicName.toUTF8String(name);
  return helpFileUrl(file) + "#" + percentEncoded(name);
}

bool showHelpContents(FX::FXRegistry& settings) {
  const FXWString file = helpFile(settings);
  if (file.isEmpty()) return false;
  openUrl(helpFileUrl(file), file);
  return true;
}

bool showContextHelp(FX::FXWindow* window, FX::FXRegistry& settings) {
  for (FX::FXWindow* w = window; w; w = w->getParent())
    if (uint32_t topic = helpTopicOf(w)) return openTopic(topic, settings);
  return false;
}

bool showTopicHelp(FX::FXWindow* window, FX::FXRegistry& settings) {
  const uint32_t topic = helpTopicOf(window);
  return topic != 0 && openTopic(topic, settings);
}

bool showNamedTopicHelp(const FXWString& topicName, FX::FXRegistry& settings) {
  const FXWString file = helpFile(settings);
  if (file.isEmpty()) return false;
  openUrl(helpTopicUrl(file, topicName), file);
  return true;
}

uint32_t focusedHelpTopic(FX::FXWindow* focused, FX::FXWindow* top) {
  for (FX::FXWindow* w = focused; w && w != top; w = w->getParent())
    if (uint32_t topic = helpTopicOf(w)) return topic;
  return 0;
}

bool showHelpTopic(uint32_t topic, FX::FXRegistry& settings) { return openTopic(topic, settings); }

FXDEFMAP(FXKTopicFrame) FXKTopicFrameMap[] = {
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKTopicFrame::onHelpTopic),
};
FXIMPLEMENT(FXKTopicFrame, FX::FXVerticalFrame, FXKTopicFrameMap, ARRAYNUMBER(FXKTopicFrameMap))

FXKTopicFrame::FXKTopicFrame(FX::FXComposite* container, uint32_t topic, FX::FXuint opts, FX::FXint x, FX::FXint y,
                             FX::FXint w, FX::FXint h, FX::FXint pl, FX::FXint pr, FX::FXint pt, FX::FXint pb,
                             FX::FXint hs, FX::FXint vs)
    : FX::FXVerticalFrame(container, opts, x, y, w, h, pl, pr, pt, pb, hs, vs), topic_(topic) {}

long FXKTopicFrame::onHelpTopic(FX::FXObject*, FX::FXSelector, void*) { return topic_; }

FX::FXWindow* focusedWindow(FX::FXWindow* top) {
  FX::FXWindow* window = top;
  while (window && window->getFocus()) window = window->getFocus();
  return window;
}

namespace {
// The one receiver of every top window's help key: the accelerator names the top window as sender.
class FXKHelpKey : public FX::FXObject {
  FXDECLARE(FXKHelpKey)
 public:
  enum { ID_HELP_KEY = 1 };
  long onHelpKey(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* top = dynamic_cast<FX::FXWindow*>(sender);
    if (!top) return 0;
    showContextHelp(focusedWindow(top), programSettings(top->getApp()));
    // The key is the help key whether or not a topic was found: nothing else gets it.
    return 1;
  }
};
FXDEFMAP(FXKHelpKey) FXKHelpKeyMap[] = {FXMAPFUNC(SEL_COMMAND, FXKHelpKey::ID_HELP_KEY, FXKHelpKey::onHelpKey)};
FXIMPLEMENT(FXKHelpKey, FX::FXObject, FXKHelpKeyMap, ARRAYNUMBER(FXKHelpKeyMap))
FXKHelpKey help_key;
}  // namespace

void bindHelpKey(FX::FXTopWindow* window) {
  if (FX::FXAccelTable* table = window->getAccelTable())
    table->addAccel(MKUINT(KEY_F1, 0), &help_key, FXSEL(FX::SEL_COMMAND, FXKHelpKey::ID_HELP_KEY));
}

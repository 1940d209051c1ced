#pragma once
// Context help: the help key and the Help buttons open the program's HTML help at the topic the
// window names (a window answers SEL_HELP_TOPIC with its topic number). The help file is the
// per-user setting SETTINGS/HelpFile, else the help pages shipped beside the program (a setting
// written empty turns help off); the desktop's opener (xdg-open) shows it.
#include <cstdint>
#include <string>

#include "gui/fox.h"

// Opens a URL; true when the opener started. Tests replace it and record.
using FXKHelpOpener = bool (*)(const std::string& url);
// Installs `opener` (null: the desktop's) and answers the one it replaces.
FXKHelpOpener setHelpOpener(FXKHelpOpener opener);
// Opens an address (a web page) with the same opener; true when it started.
bool openAddress(const std::string& url);

// The window's own topic, 0 when it names none: what its class answers, else the help id given to it.
uint32_t helpTopicOf(FX::FXWindow* window);
// Gives a window of the toolkit's own classes (a button, a radio button, a list) a help id. It is
// kept in the window's user data, which nothing else of ours uses; a window whose class answers a
// topic of its own keeps that one.
void setHelpId(FX::FXWindow* window, uint32_t id);
// The file URL of the help file at a topic: a relative file name is taken from the program's folder.
std::string helpTopicUrl(const FXWString& file, uint32_t topic);
// The same at a topic the help file names by a word (the anchor of that name).
std::string helpTopicUrl(const FXWString& file, const FXWString& topicName);

// The help pages shipped beside the program, used while the settings name no help file.
inline constexpr const char* kShippedHelpFile = "tabulon-help.html";

// Help > Contents: the help file at its start. True when a help file is set (or shipped).
bool showHelpContents(FX::FXRegistry& settings);

// The help key: the topic of the window or of its nearest ancestor that names one. False when no
// window on the way names a topic; true otherwise, also when no help file is set (nothing opens).
bool showContextHelp(FX::FXWindow* window, FX::FXRegistry& settings);
// A Help button: the window's own topic only; false when it names none.
bool showTopicHelp(FX::FXWindow* window, FX::FXRegistry& settings);
// A topic the help file names by a word; false when no help file is set (nothing opens).
bool showNamedTopicHelp(const FXWString& topicName, FX::FXRegistry& settings);
// The help key in a window whose own Help command answers when the focused part names no topic:
// the topic of the focused window or of its nearest ancestor below `top`, 0 when none names one.
uint32_t focusedHelpTopic(FX::FXWindow* focused, FX::FXWindow* top);
// Opens the help file at a numbered topic; true also when no help file is set (nothing opens).
bool showHelpTopic(uint32_t topic, FX::FXRegistry& settings);

// A frame that names a help topic for itself and for the windows inside it that name none.
class FXKTopicFrame : public FX::FXVerticalFrame {
  FXDECLARE(FXKTopicFrame)
 public:
  FXKTopicFrame(FX::FXComposite* container, uint32_t topic, FX::FXuint opts = 0, FX::FXint x = 0, FX::FXint y = 0,
                FX::FXint w = 0, FX::FXint h = 0, FX::FXint pl = FX::DEFAULT_SPACING,
                FX::FXint pr = FX::DEFAULT_SPACING, FX::FXint pt = FX::DEFAULT_SPACING,
                FX::FXint pb = FX::DEFAULT_SPACING, FX::FXint hs = FX::DEFAULT_SPACING,
                FX::FXint vs = FX::DEFAULT_SPACING);
  uint32_t topic() const { return topic_; }
  long onHelpTopic(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKTopicFrame() = default;

 private:
  uint32_t topic_ = 0;
};

// Binds the help key (F1) of a top window to context help from the window that has the keyboard
// focus, with the help file of the settings of the window's application.
void bindHelpKey(FX::FXTopWindow* window);
// The innermost window of a top window's focus path (the top window itself when nothing inside
// has the focus).
FX::FXWindow* focusedWindow(FX::FXWindow* top);

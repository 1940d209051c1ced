#pragma once
// Context help: the help key and the Help buttons open the program's HTML help at the topic the
// window names (a window answers SEL_HELP_TOPIC with its topic number). The help file is the
// per-user setting SETTINGS/HelpFile; the desktop's opener (xdg-open) shows it.
#include <cstdint>
#include <string>

#include "gui/fox.h"

// Opens a URL; true when the opener started. Tests replace it and record.
using FXKHelpOpener = bool (*)(const std::string& url);
// Installs `opener` (null: the desktop's) and answers the one it replaces.
FXKHelpOpener setHelpOpener(FXKHelpOpener opener);

// The window's own topic, 0 when it names none.
uint32_t helpTopicOf(FX::FXWindow* window);
// The file URL of the help file at a topic: a relative file name is taken from the program's folder.
std::string helpTopicUrl(const FXWString& file, uint32_t topic);

// The help key: the topic of the window or of its nearest ancestor that names one. False when no
// window on the way names a topic; true otherwise, also when no help file is set (nothing opens).
bool showContextHelp(FX::FXWindow* window, FX::FXRegistry& settings);
// A Help button: the window's own topic only; false when it names none.
bool showTopicHelp(FX::FXWindow* window, FX::FXRegistry& settings);

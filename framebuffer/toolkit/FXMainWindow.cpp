// The application's main window: a top-level window the application sends keys to when no other
// window holds the focus.
#include <fox-1.6/fx.h>

using namespace FX;

FXIMPLEMENT(FXMainWindow, FXTopWindow, nullptr, 0)

FXMainWindow::FXMainWindow(FXApp* a, const FXString& name, FXIcon* ic, FXIcon* mi, FXuint opts, FXint x, FXint y,
                           FXint w, FXint h, FXint pl, FXint pr, FXint pt, FXint pb, FXint hs, FXint vs)
    : FXTopWindow(a, name, ic, mi, opts, x, y, w, h, pl, pr, pt, pb, hs, vs) {}

void FXMainWindow::create() { FXTopWindow::create(); }

FXMainWindow::~FXMainWindow() {}

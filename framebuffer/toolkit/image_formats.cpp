// The framebuffer program draws only the pictures of its own data archive (PNG and the toolkit's
// own formats); a file chooser's icon source still names JPEG and TIFF, whose static libraries
// would pull in a dozen more. Their readers answer "not this format", as the toolkit's own do
// when built without those libraries.
#include <fox-1.6/fx.h>
#include <fox-1.6/FXJPGImage.h>
#include <fox-1.6/FXTIFImage.h>

namespace FX {

bool fxcheckJPG(FXStream&) { return false; }
bool fxloadJPG(FXStream&, FXColor*& data, FXint& width, FXint& height, FXint&) {
  data = nullptr;
  width = height = 0;
  return false;
}
bool fxsaveJPG(FXStream&, const FXColor*, FXint, FXint, FXint) { return false; }

bool fxcheckTIF(FXStream&) { return false; }
bool fxloadTIF(FXStream&, FXColor*& data, FXint& width, FXint& height, FXushort&) {
  data = nullptr;
  width = height = 0;
  return false;
}
bool fxsaveTIF(FXStream&, const FXColor*, FXint, FXint, FXushort) { return false; }

}  // namespace FX

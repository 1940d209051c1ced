// The toolkit's font on the framebuffer: a graphics-layer font handle over the program's font
// container. Every metric comes from the container font the handle picked; the face name is kept
// but does not choose the font.
#include <fox-1.6/fx.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framebuffer/graphics/font.h"
#include "framebuffer/port/kgf.h"
#include "framebuffer/toolkit/draw_support.h"

using namespace FX;

namespace {

// The toolkit weighs in tens of the container's units (normal 40 against 400, bold 70 against 700);
// "don't care" is normal.
uint32_t ContainerWeight(FXuint weight) { return weight ? weight * 10 : 400; }

// The xid of a created font is the address of its GrFont, and this turns it back. An xid of 0
// gives a null pointer, so callers test before they dereference.
const GrFont* Handle(FXID id) { return reinterpret_cast<const GrFont*>(id); }

// One word a font string may use for a field, with the toolkit value it stands for.
struct Word {
  const char* name;
  FXuint value;
};

// The list is searched from the top without regard to case. Synonyms share a value, such as normal
// and regular, or black and heavy.
const Word kWeights[] = {{"thin", FXFont::Thin},         {"extralight", FXFont::ExtraLight},
                         {"light", FXFont::Light},       {"normal", FXFont::Normal},
                         {"regular", FXFont::Normal},    {"medium", FXFont::Medium},
                         {"demibold", FXFont::DemiBold}, {"bold", FXFont::Bold},
                         {"extrabold", FXFont::ExtraBold}, {"black", FXFont::Black},
                         {"heavy", FXFont::Black}};
// The whole trimmed field is compared, so the two-word names must be written with their single
// space.
const Word kSlants[] = {{"regular", FXFont::Straight},        {"normal", FXFont::Straight},
                        {"straight", FXFont::Straight},       {"italic", FXFont::Italic},
                        {"oblique", FXFont::Oblique},         {"reverse italic", FXFont::ReverseItalic},
                        {"reverse oblique", FXFont::ReverseOblique}};
const Word kSetwidths[] = {{"ultracondensed", FXFont::UltraCondensed}, {"extracondensed", FXFont::ExtraCondensed},
                           {"condensed", FXFont::Condensed},           {"semicondensed", FXFont::SemiCondensed},
                           {"normal", FXFont::NonExpanded},            {"semiexpanded", FXFont::SemiExpanded},
                           {"expanded", FXFont::Expanded},             {"extraexpanded", FXFont::ExtraExpanded},
                           {"ultraexpanded", FXFont::UltraExpanded}};

// A field of the font string: a number, or one of the words, or 0 when empty or unknown.
template <size_t N>
FXuint FieldValue(const FXString& field, const Word (&words)[N]) {
  // A copy is needed because trim changes the string in place.
  FXString f = field;
  f.trim();
  if (f.empty()) return 0;
  // A leading digit decides that the field is a number. The cast keeps bytes above 127 from
  // reaching isdigit as negative values, for which it is undefined. For weights, "70" and " Bold "
  // both give 70.
  if (std::isdigit(static_cast<unsigned char>(f[0]))) return static_cast<FXuint>(std::strtoul(f.text(), nullptr, 10));
  for (const Word& w : words)
    if (comparecase(f, w.name) == 0) return w.value;
  return 0;
}

// An empty field or one that does not start with a number gives 0, since strtoul then converts
// nothing.
FXuint Number(const FXString& field) {
  FXString f = field;
  f.trim();
  return static_cast<FXuint>(std::strtoul(f.text(), nullptr, 10));
}

}  // namespace

FXIMPLEMENT(FXFont, FXId, NULL, 0)

FXFont::FXFont()
    : wantedSize(0), actualSize(0), wantedWeight(0), actualWeight(0), wantedSlant(0), actualSlant(0),
      wantedSetwidth(0), actualSetwidth(0), wantedEncoding(0), actualEncoding(0), hints(0), flags(0), angle(0),
      font(nullptr) {}

FXFont::FXFont(FXApp* a, const FXString& string)
    : FXId(a), wantedSize(0), actualSize(0), wantedWeight(0), actualWeight(0), wantedSlant(0), actualSlant(0),
      wantedSetwidth(0), actualSetwidth(0), wantedEncoding(0), actualEncoding(0), hints(0), flags(0), angle(0),
      font(nullptr) {
  // The fields are cleared first, and xid is still 0 here, so setFont does not refuse the change.
  setFont(string);
}

// The size given here is multiplied by ten, as sizes are kept in tenths: 9 becomes 90. The font
// string and the font description already carry tenths and are stored unscaled. The X11 hint is
// removed because create refuses it.
FXFont::FXFont(FXApp* a, const FXString& face, FXuint size, FXuint weight, FXuint slant, FXuint encoding,
               FXuint setwidth, FXuint h)
    : FXId(a), wantedName(face), wantedSize(static_cast<FXushort>(10 * size)), actualSize(0),
      wantedWeight(static_cast<FXushort>(weight)), actualWeight(0), wantedSlant(static_cast<FXushort>(slant)),
      actualSlant(0), wantedSetwidth(static_cast<FXushort>(setwidth)), actualSetwidth(0),
      wantedEncoding(static_cast<FXushort>(encoding)), actualEncoding(0),
      hints(static_cast<FXushort>(h & ~FXFont::X11)), flags(0), angle(0), font(nullptr) {}

FXFont::FXFont(FXApp* a, const FXFontDesc& fontdesc)
    : FXId(a), wantedSize(0), actualSize(0), wantedWeight(0), actualWeight(0), wantedSlant(0), actualSlant(0),
      wantedSetwidth(0), actualSetwidth(0), wantedEncoding(0), actualEncoding(0), hints(0), flags(0), angle(0),
      font(nullptr) {
  // As with the string constructor, this works because the font has not been created yet.
  setFontDesc(fontdesc);
}

// Font matching belongs to a window system's font server; the container is searched by create.
void* FXFont::match(const FXString&, const FXString&, FXuint, FXuint, FXuint, FXuint, FXuint, FXuint, FXint) {
  return nullptr;
}

// Opens the font from the wanted values and keeps the handle in xid. A second call does nothing
// while xid is set. The handle is kept even if it is not valid, so code that reads its container
// font must test valid first.
void FXFont::create() {
  if (xid) return;
  if (hints & FXFont::X11) {
    fxerror("%s::create: this method of font specification not supported.\n", getClassName());
    return;
  }
  auto* handle = new GrFont;
  // Size, pitch and weight are what is asked for; the face, slant and setwidth take no part in the
  // choice.
  GrOpenFont(*handle, wantedSize, (hints & FXFont::Fixed) != 0, ContainerWeight(wantedWeight),
             tabulon::toolkit::DisplayDepth() > 4);
  xid = reinterpret_cast<FXID>(handle);
  font = handle;
  // The actual values repeat the request except for the weight, which is read back from the handle
  // and scaled to toolkit units: 700 becomes 70.
  actualName = wantedName;
  actualSize = wantedSize;
  actualWeight = static_cast<FXushort>(handle->weight / 10);
  actualSlant = wantedSlant;
  actualSetwidth = wantedSetwidth;
  actualEncoding = wantedEncoding;
  // The test of valid must come first, because the font pointer is followed only after it.
  flags = handle->valid && handle->font->desc.fixedPitch ? FXFont::Fixed : FXFont::Variable;
}

void FXFont::detach() {
  xid = 0;
  font = nullptr;
}

// Closes the handle before freeing it, then clears both references. That makes a repeated call
// harmless, including the one from the destructor, and lets create open the font again.
void FXFont::destroy() {
  if (!xid) return;
  auto* handle = reinterpret_cast<GrFont*>(xid);
  GrCloseFont(*handle);
  delete handle;
  xid = 0;
  font = nullptr;
}

// A name may carry the foundry in brackets after the family: "helvetica [adobe]".
FXString FXFont::getFamily() const {
  // The cut at the bracket leaves the space in front of it, which trim then removes.
  FXString family = wantedName.before('[');
  family.trim();
  return family;
}

// Takes the text after the opening bracket up to the closing one; a name with no bracket gives an
// empty foundry.
FXString FXFont::getFoundry() const {
  FXString foundry = wantedName.after('[').before(']');
  foundry.trim();
  return foundry;
}

// Describes what was asked for, not what create found, so the description can be given to another
// font to repeat the same request.
void FXFont::getFontDesc(FXFontDesc& fontdesc) const {
  // Clearing the buffer and copying at most one byte less than its size keeps the face terminated;
  // a longer name is cut.
  std::memset(fontdesc.face, 0, sizeof(fontdesc.face));
  std::strncpy(fontdesc.face, wantedName.text(), sizeof(fontdesc.face) - 1);
  fontdesc.size = wantedSize;
  fontdesc.weight = wantedWeight;
  fontdesc.slant = wantedSlant;
  fontdesc.setwidth = wantedSetwidth;
  fontdesc.encoding = wantedEncoding;
  fontdesc.flags = hints;
}

void FXFont::setFontDesc(const FXFontDesc& fontdesc) {
  // An open handle would not follow new values, so the request can change only while xid is 0.
  // destroy must come first.
  if (xid) {
    fxerror("%s::setFontDesc: trying to change font after creation.\n", getClassName());
    return;
  }
  // The length is bounded by the array, so a face that fills it with no terminator is not read
  // past its end.
  wantedName.assign(fontdesc.face, static_cast<FXint>(strnlen(fontdesc.face, sizeof(fontdesc.face))));
  wantedSize = fontdesc.size;
  wantedWeight = fontdesc.weight;
  wantedSlant = fontdesc.slant;
  wantedSetwidth = fontdesc.setwidth;
  wantedEncoding = fontdesc.encoding;
  hints = fontdesc.flags;
}

// Bitmap glyphs are not rotated: the angle is recorded only.
void FXFont::setAngle(FXint ang) { angle = static_cast<FXshort>(ang); }

// The comma form "face,size,weight,slant,setwidth,encoding,hints" with numbers throughout.
FXString FXFont::getFont() const {
  // Six commas and six numbers of up to ten digits need 66 characters, so the tail fits. A face
  // "sans" with size 90, weight 70 and zeros elsewhere gives "sans,90,70,0,0,0,0".
  char tail[96];
  std::snprintf(tail, sizeof(tail), ",%u,%u,%u,%u,%u,%u", wantedSize, wantedWeight, wantedSlant, wantedSetwidth,
                wantedEncoding, hints);
  return wantedName + tail;
}

// Reads the comma form; each field after the size may also be one of the toolkit's words.
void FXFont::setFont(const FXString& string) {
  if (xid) {
    fxerror("%s::setFont: trying to change font after creation.\n", getClassName());
    return;
  }
  // Missing fields come back empty and become 0. "sans,90,bold" gives size 90 and weight 70 with
  // the rest 0; if the weight is left out too, create asks the container for 400.
  wantedName = string.section(',', 0);
  wantedName.trim();
  wantedSize = static_cast<FXushort>(Number(string.section(',', 1)));
  wantedWeight = static_cast<FXushort>(FieldValue(string.section(',', 2), kWeights));
  wantedSlant = static_cast<FXushort>(FieldValue(string.section(',', 3), kSlants));
  wantedSetwidth = static_cast<FXushort>(FieldValue(string.section(',', 4), kSetwidths));
  wantedEncoding = static_cast<FXushort>(Number(string.section(',', 5)));
  // The X11 bit is masked out here as well, so a font string cannot make create refuse the font.
  hints = static_cast<FXushort>(Number(string.section(',', 6)) & ~FXFont::X11);
}

FXbool FXFont::isFontMono() const {
  const GrFont* h = Handle(xid);
  return h && h->valid && h->font->desc.fixedPitch;
}

// Only the success of the lookup counts; the glyph data it fills in is dropped. Before create the
// answer is false.
FXbool FXFont::hasChar(FXwchar ch) const {
  GrGlyphInfo info;
  return xid && GrGetGlyphInfo(*Handle(xid), static_cast<uint32_t>(ch), info);
}

// getFontWidth has the limits 1 and 255 written into its loop, so a change to this range must be
// made there too.
FXwchar FXFont::getMinChar() const { return 1; }

FXwchar FXFont::getMaxChar() const { return 255; }

// Gives 0 both before create and when the font has no such glyph, so 0 alone does not show that
// the glyph exists.
FXint FXFont::leftBearing(FXwchar ch) const {
  GrGlyphInfo info;
  if (!xid || !GrGetGlyphInfo(*Handle(xid), static_cast<uint32_t>(ch), info)) return 0;
  return info.xBearing;
}

FXint FXFont::rightBearing(FXwchar ch) const {
  GrGlyphInfo info;
  if (!xid || !GrGetGlyphInfo(*Handle(xid), static_cast<uint32_t>(ch), info)) return 0;
  // The right edge is measured from the same origin as the left bearing: a bearing of 1 and a
  // width of 6 give 7.
  return info.xBearing + static_cast<FXint>(info.width);
}

// The widest advance among the characters the toolkit may ask for (getMinChar to getMaxChar).
FXint FXFont::getFontWidth() const {
  if (!xid) return 1;
  FXint widest = 1;
  // The counter is itself the one-unit text that is measured. It must be wider than 8 bits, or it
  // would wrap after 255 and the loop would not end.
  for (uint16_t c = 1; c <= 255; ++c) widest = std::max<FXint>(widest, static_cast<FXint>(GrTextWidth(*Handle(xid), &c, 1)));
  return widest;
}

FXint FXFont::getFontHeight() const { return xid ? static_cast<FXint>(Handle(xid)->height) : 1; }

FXint FXFont::getFontAscent() const { return xid ? static_cast<FXint>(Handle(xid)->ascent) : 1; }

// Whatever the ascent leaves of the line height is descent, so the two add up to the height: 16
// and 13 give 3. Both are made signed before subtracting.
FXint FXFont::getFontDescent() const {
  return xid ? static_cast<FXint>(Handle(xid)->height) - static_cast<FXint>(Handle(xid)->ascent) : 0;
}

// The container's line height already holds the gap between lines.
FXint FXFont::getFontLeading() const { return 0; }

FXint FXFont::getFontSpacing() const { return getFontHeight(); }

FXint FXFont::getCharWidth(const FXwchar ch) const {
  if (!xid) return 0;
  std::vector<uint16_t> units;
  if (ch >= 0x10000) {
    // Characters from 0x10000 up need two UTF-16 units. For 0x1F600 the first is 0xD800 | 0x3D =
    // 0xD83D and the second 0xDC00 | 0x200 = 0xDE00. The second needs no subtraction, since
    // 0x10000 has no bits in the low ten.
    units = {static_cast<uint16_t>(0xD800 | (ch - 0x10000) >> 10), static_cast<uint16_t>(0xDC00 | (ch & 0x3FF))};
  } else {
    units = {static_cast<uint16_t>(ch)};
  }
  return static_cast<FXint>(GrTextWidth(*Handle(xid), units.data(), static_cast<uint32_t>(units.size())));
}

FXint FXFont::getTextWidth(const FXString& string) const { return getTextWidth(string.text(), string.length()); }

FXint FXFont::getTextWidth(const FXchar* string, FXuint length) const {
  // A null pointer is reported here even with length 0, while getTextHeight accepts that pair.
  if (!string) {
    fxerror("%s::getTextWidth: NULL string argument\n", getClassName());
    return 0;
  }
  if (!xid) return 0;
  // The length counts the bytes of the toolkit string; the graphics layer takes UTF-16 units, so
  // the measured count is that of the converted text.
  const std::vector<uint16_t> units = tabulon::toolkit::Utf16(string, length);
  return static_cast<FXint>(GrTextWidth(*Handle(xid), units.data(), static_cast<uint32_t>(units.size())));
}

FXint FXFont::getTextHeight(const FXString& string) const { return getTextHeight(string.text(), string.length()); }

FXint FXFont::getTextHeight(const FXchar* string, FXuint length) const {
  if (!string && length) {
    fxerror("%s::getTextHeight: NULL string argument\n", getClassName());
    return 0;
  }
  // The text plays no part: the result is one line height, even for a string with line breaks.
  return getFontHeight();
}

// One entry per font of the container, named after its pitch.
FXbool FXFont::listFonts(FXFontDesc*& fonts, FXuint& numfonts, const FXString&, FXuint, FXuint, FXuint, FXuint,
                         FXuint) {
  // Both results are cleared first, so every failing return leaves a null list and a count of 0.
  fonts = nullptr;
  numfonts = 0;
  KGF_Container* container = GrFontContainer();
  if (!container) return false;
  std::vector<const KGF_Font*> found;
  // All ids from 1 to 255 are tried and gaps are skipped, so the ids need not be consecutive.
  for (int id = 1; id <= 255; ++id)
    if (const KGF_Font* f = container->FindFont(static_cast<uint8_t>(id))) found.push_back(f);
  // The array comes from the toolkit's allocator and passes to the caller, who frees it with
  // FXFREE. It starts zeroed, which is what terminates each face name copied below.
  if (found.empty() || !FXCALLOC(&fonts, FXFontDesc, found.size())) return false;
  for (const KGF_Font* f : found) {
    FXFontDesc& d = fonts[numfonts++];
    std::strncpy(d.face, f->desc.fixedPitch ? "fixed" : "sans", sizeof(d.face) - 1);
    // Height and weight are turned into the units setFontDesc stores: 16 becomes 160 and 700
    // becomes 70. The pitch flag set below ends up in hints, where create looks for it.
    d.size = static_cast<FXushort>(f->desc.height * 10);
    d.weight = static_cast<FXushort>(f->desc.weight / 10);
    d.slant = FXFont::Straight;
    d.setwidth = FXFont::NonExpanded;
    d.encoding = FONTENCODING_UNICODE;
    d.flags = f->desc.fixedPitch ? FXFont::Fixed : FXFont::Variable;
  }
  return true;
}

// Only the request is written; the open handle, the actual values and the angle are not.
void FXFont::save(FXStream& store) const {
  FXId::save(store);
  store << wantedName;
  store << wantedSize;
  store << wantedWeight;
  store << wantedSlant;
  store << wantedSetwidth;
  store << wantedEncoding;
  store << hints;
}

// Fields must be read in the order save writes them. This does not open the font; create does that
// from the loaded values.
void FXFont::load(FXStream& store) {
  FXId::load(store);
  store >> wantedName;
  store >> wantedSize;
  store >> wantedWeight;
  store >> wantedSlant;
  store >> wantedSetwidth;
  store >> wantedEncoding;
  store >> hints;
}

FXFont::~FXFont() { destroy(); }

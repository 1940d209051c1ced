/*
 * Builds three fixed structures in memory from compact constant tables: the upper-case map, the
 * attribute definitions and the security descriptors. The two table builders overwrite a buffer
 * owned by the caller, which must hold 131072 and kAttrDefBytes bytes respectively, while
 * SecurityDescriptor returns a vector sized to its content. None of them does I/O or keeps state
 * between calls, so they can run in any order.
 */
#include "ntfs/format_tables.h"

#include <cstring>

#include "library/endian.h"

namespace resizer {
namespace {

// Stands for count lower-case units from start on; adding difference to a unit gives its capital.
struct CaseRange {
  uint16_t start;
  uint16_t count;
  int16_t difference;
};

// Lower-case ranges and how far their capitals lie; a difference of -1 pairs every second unit.
constexpr CaseRange kCaseRanges[] = {
    {0x0061, 26, -32},  {0x00E0, 23, -32},  {0x00F8, 7, -32},   {0x00FF, 1, 121},   {0x0101, 24, -1},
    {0x0133, 3, -1},    {0x013A, 8, -1},    {0x014B, 23, -1},   {0x017A, 3, -1},    {0x0183, 2, -1},
    {0x0188, 1, -1},    {0x018C, 1, -1},    {0x0192, 1, -1},    {0x0199, 1, -1},    {0x01A1, 3, -1},
    {0x01A8, 1, -1},    {0x01AD, 1, -1},    {0x01B0, 1, -1},    {0x01B4, 2, -1},    {0x01B9, 1, -1},
    {0x01BD, 1, -1},    {0x01C6, 1, -2},    {0x01C9, 1, -2},    {0x01CC, 1, -2},    {0x01CE, 8, -1},
    {0x01DD, 1, -79},   {0x01DF, 9, -1},    {0x01F3, 1, -2},    {0x01F5, 1, -1},    {0x01FB, 15, -1},
    {0x0253, 1, -210},  {0x0254, 1, -206},  {0x0256, 2, -205},  {0x0259, 1, -202},  {0x025B, 1, -203},
    {0x0260, 1, -205},  {0x0263, 1, -207},  {0x0268, 1, -209},  {0x0269, 1, -211},  {0x026F, 1, -211},
    {0x0272, 1, -213},  {0x0275, 1, -214},  {0x0283, 1, -218},  {0x0288, 1, -218},  {0x028A, 2, -217},
    {0x0292, 1, -219},  {0x03AC, 1, -38},   {0x03AD, 3, -37},   {0x03B1, 17, -32},  {0x03C2, 1, -31},
    {0x03C3, 9, -32},   {0x03CC, 1, -64},   {0x03CD, 2, -63},   {0x03E3, 7, -1},    {0x0430, 32, -32},
    {0x0451, 12, -80},  {0x045E, 2, -80},   {0x0461, 17, -1},   {0x0491, 24, -1},   {0x04C2, 2, -1},
    {0x04C8, 1, -1},    {0x04CC, 1, -1},    {0x04D1, 14, -1},   {0x04EF, 4, -1},    {0x04F9, 1, -1},
    {0x0561, 38, -48},  {0x1E01, 75, -1},   {0x1EA1, 45, -1},   {0x1F00, 8, 8},     {0x1F10, 6, 8},
    {0x1F20, 8, 8},     {0x1F30, 8, 8},     {0x1F40, 6, 8},     {0x1F51, 1, 8},     {0x1F53, 1, 8},
    {0x1F55, 1, 8},     {0x1F57, 1, 8},     {0x1F60, 8, 8},     {0x1F70, 2, 74},    {0x1F72, 4, 86},
    {0x1F76, 2, 100},   {0x1F78, 2, 128},   {0x1F7A, 2, 112},   {0x1F7C, 2, 126},   {0x1FB0, 2, 8},
    {0x1FD0, 2, 8},     {0x1FE0, 2, 8},     {0x1FE5, 1, 7},     {0x2170, 16, -16},  {0x24D0, 26, -26},
    {0xFF41, 26, -32},
};
// Catches an entry lost or doubled while editing the table; a wrong number inside an entry still
// passes.
static_assert(sizeof kCaseRanges / sizeof kCaseRanges[0] == 91);

// Sizes are in bytes. A maximum of -1 means no limit and is stored as 64 one bits.
struct AttrDefEntry {
  const char* name;
  uint32_t type;
  uint32_t flags;
  uint64_t minimum;
  int64_t maximum;
};

constexpr AttrDefEntry kAttrDefs[] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 48}, {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},           {"$VOLUME_VERSION", 0x40, 0x40, 8, 8},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},   {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},   {"$DATA", 0x80, 0, 0, -1},
    {"$INDEX_ROOT", 0x90, 0x40, 0, -1},            {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {"$BITMAP", 0xB0, 0x80, 0, -1},                {"$SYMBOLIC_LINK", 0xC0, 0x80, 0, -1},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},         {"$EA", 0xE0, 0, 0, 65536},
};
// The name has the 128 bytes before kAttrDefType, so 63 characters and a closing zero fit. Bytes
// 132 to 139 have no constant here and stay zero.
constexpr size_t kAttrDefEntryBytes = 160;
constexpr size_t kAttrDefType = 128;
constexpr size_t kAttrDefFlags = 140;
constexpr size_t kAttrDefMinimum = 144;
constexpr size_t kAttrDefMaximum = 152;

// Security identifiers: authority and sub-authorities. Constants, so that every program that
// links the NTFS code does not build them (and free them) at each start.
struct Sid {
  // Only the first count elements of subs are written, so count must not exceed 2.
  uint8_t authority;
  uint8_t count;
  uint32_t subs[2];
};
constexpr Sid kAdministrators{5, 2, {32, 544}};
constexpr Sid kLocalSystem{5, 1, {18}};
constexpr Sid kEveryone{1, 1, {0}};

// The authority is a six-byte big-endian field, hence five zeros before its single byte, while the
// sub-authorities are little-endian. kAdministrators becomes 01 02, 00 00 00 00 00 05, 20 00 00
// 00, 20 02 00 00: 16 bytes.
void AppendSid(std::vector<uint8_t>& out, const Sid& sid) {
  out.push_back(1);
  out.push_back(sid.count);
  for (int i = 0; i < 5; ++i) out.push_back(0);
  out.push_back(sid.authority);
  for (uint8_t k = 0; k < sid.count; ++k)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sid.subs[k] >> (8 * i)));
}

struct Ace {
  const Sid* sid;
  uint32_t mask;
  uint8_t flags;
};

}  // namespace

void BuildUpcaseTable(uint8_t* out) {
  // Every unit first maps to itself, because the table needs an entry for units without a capital
  // too.
  for (uint32_t u = 0; u < 0x10000; ++u) put_le16(out + 2 * u, static_cast<uint16_t>(u));
  for (const CaseRange& r : kCaseRanges) {
    // In alternating ranges the capital sits right before its small letter: {0x0101, 24, -1} maps
    // 0x0101 to 0x0100, 0x0103 to 0x0102, and ends with 0x012F.
    const uint32_t step = r.difference == -1 ? 2 : 1;
    for (uint32_t i = 0; i < r.count; ++i) {
      const uint32_t u = r.start + i * step;
      put_le16(out + 2 * u, static_cast<uint16_t>(u + r.difference));
    }
  }
}

void BuildAttrDef(uint8_t* out) {
  // Clearing the buffer also terminates the names and leaves zeros behind the 14 entries, which
  // take 2240 bytes.
  std::memset(out, 0, kAttrDefBytes);
  for (size_t i = 0; i < sizeof kAttrDefs / sizeof kAttrDefs[0]; ++i) {
    const AttrDefEntry& d = kAttrDefs[i];
    uint8_t* e = out + i * kAttrDefEntryBytes;
    for (size_t k = 0; d.name[k]; ++k) put_le16(e + 2 * k, static_cast<uint8_t>(d.name[k]));
    put_le32(e + kAttrDefType, d.type);
    put_le32(e + kAttrDefFlags, d.flags);
    put_le64(e + kAttrDefMinimum, d.minimum);
    put_le64(e + kAttrDefMaximum, static_cast<uint64_t>(d.maximum));
  }
}

// Lays out a 20-byte header, the ACL, then owner and group. For kSystem the ACL takes 8 + 20 + 24
// = 52 bytes, so the owner lies at 72, the group at 88, and the whole is 104 bytes.
std::vector<uint8_t> SecurityDescriptor(Descriptor which) {
  std::vector<Ace> aces;
  switch (which) {
    case Descriptor::kSystem:
      aces = {{&kLocalSystem, 0x120089, 0}, {&kAdministrators, 0x120089, 0}};
      break;
    case Descriptor::kVolume:
      aces = {{&kLocalSystem, 0x12019F, 0}, {&kAdministrators, 0x12019F, 0}};
      break;
    case Descriptor::kRoot:
      aces = {{&kEveryone, 0x1F01FF, 0x03}};
      break;
  }
  // The eight header bytes are filled in last, since they hold the final size and entry count.
  std::vector<uint8_t> acl(8);
  for (const Ace& a : aces) {
    std::vector<uint8_t> sid;
    AppendSid(sid, *a.sid);
    // An index, not a pointer, because growing the vector may move its bytes.
    const size_t at = acl.size();
    acl.resize(at + 8);
    acl[at] = 0;  // access allowed
    acl[at + 1] = a.flags;
    put_le16(acl.data() + at + 2, static_cast<uint16_t>(8 + sid.size()));
    put_le32(acl.data() + at + 4, a.mask);
    acl.insert(acl.end(), sid.begin(), sid.end());
  }
  acl[0] = 2;
  put_le16(acl.data() + 2, static_cast<uint16_t>(acl.size()));
  put_le16(acl.data() + 4, static_cast<uint16_t>(aces.size()));

  std::vector<uint8_t> out;
  // The 32 bytes are the two 16-byte copies of kAdministrators at the end.
  out.reserve(20 + acl.size() + 32);
  out.resize(20);
  out[0] = 1;
  put_le16(out.data() + 2, 0x8004);
  put_le32(out.data() + 16, 20);
  out.insert(out.end(), acl.begin(), acl.end());
  // Each offset is taken just before its identifier is appended, while the size still equals its
  // start.
  put_le32(out.data() + 4, static_cast<uint32_t>(out.size()));
  AppendSid(out, kAdministrators);
  put_le32(out.data() + 8, static_cast<uint32_t>(out.size()));
  AppendSid(out, kAdministrators);
  return out;
}

}  // namespace resizer

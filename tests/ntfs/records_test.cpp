// FILE records, update sequences, mapping pairs and in-memory runlists, built byte by byte: the
// edge cases of each as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library/bitmap.h"
#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/records.h"
#include "ntfs/runlist.h"

using namespace resizer;

namespace {

// A null Message stands for success and is spelled out, so one expected string in a table can name
// either an error or a clean run.
std::string Text(Message m) { return m ? MessageText(m) : "(success)"; }

// The message of what fn throws, "(success)" when it returns.
std::string Outcome(const std::function<void()>& fn) { return Text(CatchToMessage(fn)); }

// A volume of 1000 clusters of 8 sectors with 2-sector records, without a disk.
struct Volume {
  // Cluster size is given in 512-byte sectors, so the default 8 means 4 KiB; the non-resident
  // header test passes 16 because the rules for attribute flags depend on it. Records are 2
  // sectors, which makes 1024 bytes the limit throughout these tests.
  Volume(uint32_t block = 8) {
    p.block = block;
    p.blocks = 1000;
    p.record_sectors = 2;
    p.mft_records = 100;
  }
  NTFSProcessor p;
};

// A non-resident attribute whose mapping pairs are the given bytes; its length is exactly the
// header and the pairs.
std::vector<uint8_t> NonResident(const std::vector<uint8_t>& pairs) {
  // The vector starts zeroed, so header fields not set below read as 0. The size is deliberately
  // not rounded up to 8: the reader's bound falls right behind the last given byte, which lets a
  // missing terminator or a cut-off pair show.
  std::vector<uint8_t> a(64 + pairs.size());
  put_le32(a.data(), kAttrData);
  put_le32(a.data() + 4, static_cast<uint32_t>(a.size()));
  a[8] = 1;
  put_le16(a.data() + 32, 64);
  std::memcpy(a.data() + 64, pairs.data(), pairs.size());
  return a;
}

// Decodes the pairs and prints each run as LCN+length, with -1 for a sparse run. The second
// parameter is the volume size the reader checks runs against.
std::string Runs(const std::vector<uint8_t>& pairs, uint32_t clusters = 1000) {
  std::string out;
  Message m = CatchToMessage([&] {
    const std::vector<uint8_t> a = NonResident(pairs);
    RunReader reader(a.data(), clusters);
    for (Run run; reader.Next(&run);) out += std::to_string(run.lcn) + "+" + std::to_string(run.length) + " ";
  });
  // Runs decoded before the error are dropped, so a corrupted case compares against the message
  // alone, wherever in the list the fault sits.
  return m ? Text(m) : out;
}

// In a pair's first byte the low half counts the length bytes and the high half the offset bytes,
// both little-endian. The offset is signed and relative to the previous real LCN: 21 10 00 01
// gives length 16 at 256, then 11 08 F0 adds -16 and gives length 8 at 240.
TEST(NtfsRunlist, MappingPairs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pairs;
    std::string runs;
  };
  // The limits are tried on both sides. On 1000 clusters a run at 0x3E0 = 992 may have 8 clusters,
  // ending at 1000, but not 16, and a start at 1000 is refused. Below zero, an offset leading to
  // exactly -1 is read as sparse, while 0x80 = -128 is corruption. After the sparse run of 5, the
  // next offset 0x10 counts from 32, giving 48.
  const Case cases[] = {
      {"two runs, the second behind the first", {0x21, 0x10, 0x00, 0x01, 0x11, 0x08, 0xF0, 0x00}, "256+16 240+8 "},
      {"a sparse run keeps the last real LCN", {0x11, 0x04, 0x20, 0x01, 0x05, 0x11, 0x02, 0x10, 0x00}, "32+4 -1+5 48+2 "},
      {"an offset back to before LCN 0 is sparse", {0x11, 0x02, 0xFF, 0x00}, "-1+2 "},
      {"no runs", {0x00}, ""},
      {"length bytes of 0", {0x11, 0x00, 0x10, 0x00}, "Runlist corrupted"},
      {"no length bytes", {0x10, 0x05, 0x00}, "Runlist corrupted"},
      {"negative length", {0x11, 0xFF, 0x10, 0x00}, "Runlist corrupted"},
      {"no room for the terminator", {0x11, 0x04, 0x20}, "Runlist corrupted"},
      {"pair longer than the attribute", {0x41, 0x04, 0x20, 0x00}, "Runlist corrupted"},
      {"six-byte offset", {0x61, 0x01, 1, 0, 0, 0, 0, 0, 0x00}, "Runlist corrupted"},
      {"five-byte offset with a high fifth byte", {0x51, 0x01, 1, 0, 0, 0, 0x01, 0x00}, "Runlist corrupted"},
      {"five-byte offset with a zero fifth byte", {0x51, 0x01, 0x10, 0, 0, 0, 0x00, 0x00}, "16+1 "},
      {"LCN below zero", {0x11, 0x01, 0x80, 0x00}, "Runlist corrupted"},
      {"LCN past the volume", {0x21, 0x01, 0xE8, 0x03, 0x00}, "Runlist corrupted"},
      {"run ending past the volume", {0x21, 0x10, 0xE0, 0x03, 0x00}, "Runlist corrupted"},
      {"run ending at the volume's end", {0x21, 0x08, 0xE0, 0x03, 0x00}, "992+8 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Runs(c.pairs), c.runs) << c.name;
}

// Adds that continue the previous run are joined before anything is encoded, and adjacent sparse
// runs are joined too.
TEST(NtfsRunlist, WriterMergesAndEncodes) {
  uint8_t out[32] = {};
  RunlistWriter w(out, sizeof out);
  // The three single clusters become 100+3 and the holes become one of 6. The last run is stored
  // relative to 100, the last real LCN, not to the hole: 50 - 100 = -50, which is the byte CE.
  for (auto [lcn, length] : std::vector<std::pair<int64_t, uint32_t>>{{100, 1}, {101, 1}, {102, 1}, {-1, 4}, {-1, 2}, {50, 3}})
    w.Add(lcn, length);
  w.Close();
  const std::vector<uint8_t> expected{0x11, 0x03, 0x64, 0x01, 0x06, 0x11, 0x03, 0xCE, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + w.Bytes()), expected);
  EXPECT_EQ(Runs(expected), "100+3 -1+6 50+3 ");

  // Long runs and far jumps take the larger sizes and read back as written.
  uint8_t wide[64] = {};
  // Lengths are signed in the encoding, so 0x80 needs a second byte and 0x8000 a third; in fewer
  // bytes they would read back as negative. The jump from 0x7FFFFF00 down to 5 still fits a signed
  // four-byte offset.
  RunlistWriter far(wide, sizeof wide);
  far.Add(0x7FFFFF00, 0x80);
  far.Add(5, 0x8000);
  far.Close();
  // The volume limit is raised to the 32-bit maximum here, because the default of 1000 clusters
  // would reject the far LCN.
  EXPECT_EQ(Runs(std::vector<uint8_t>(wide, wide + far.Bytes()), 0xFFFFFFFF), "2147483392+128 5+32768 ");
}

TEST(NtfsRunlist, WriterLimitsAndMisuse) {
  uint8_t out[8] = {};
  // The run 100+3 encodes to three bytes and Close adds the terminator, so a buffer of 3 overflows
  // and the same run in a buffer of 4 passes.
  EXPECT_EQ(Outcome([&] {
              RunlistWriter w(out, 3);
              w.Add(100, 3);
              w.Close();
            }),
            "Internal error: runlist has overflowed in ntfs\\fs_ntfs3");
  EXPECT_EQ(Outcome([&] {
              RunlistWriter w(out, 4);
              w.Add(100, 3);
              w.Close();
            }),
            "(success)");
  EXPECT_EQ(Outcome([&] { RunlistWriter(out, 8).Add(1, 0); }), "Internal error: attempt to add empty run in ntfs\\fs_ntfs3");
  EXPECT_EQ(Outcome([&] {
              RunlistWriter w(out, 8);
              w.Close();
              w.Add(1, 1);
            }),
            "Internal error: runlist already closed in ntfs\\fs_ntfs3");
  EXPECT_EQ(Outcome([&] {
              RunlistWriter w(out, 8);
              w.Close();
              w.Close();
            }),
            "Internal error: runlist closed twice in ntfs\\fs_ntfs3");
  // Outcome would reduce the exception to its text. Catching by type here pins that an overflow is
  // a FullCopyingRequired, which a caller can tell from other errors.
  try {
    RunlistWriter w(out, 2);
    w.Add(100, 3);
    w.Close();
    FAIL() << "no overflow";
  } catch (const FullCopyingRequired&) {
  }
}

// The list maps VCNs 0-9 to LCNs 100-109, leaves 10-14 as a hole and maps 15-19 to 50-54. Runs
// have to be added in VCN order without gaps, then sorted once before lookups by LCN.
TEST(NtfsRunlist, StoredLookups) {
  StoredRunlist list;
  list.Add(0, 100, 10);
  list.Add(10, -1, 5);
  list.Add(15, 50, 5);
  struct Lookup {
    uint32_t vcn;
    int64_t lcn;
    uint32_t remainder;
  };
  // The remainder counts clusters from the VCN to the end of its run: VCN 17 is two into the last
  // run, so LCN 52 with 3 left. A hole and a VCN past the end both give LCN -1; the remainder
  // tells them apart, 3 for VCN 12 and 0 for VCN 20.
  for (const Lookup& l : {Lookup{0, 100, 10}, {9, 109, 1}, {12, -1, 3}, {17, 52, 3}, {20, -1, 0}, {500, -1, 0}}) {
    // Seeded with a value that no row expects, so a lookup that leaves the remainder unset fails.
    uint32_t remainder = 99;
    EXPECT_EQ(list.Lookup(l.vcn, &remainder), l.lcn) << l.vcn;
    EXPECT_EQ(remainder, l.remainder) << l.vcn;
  }
  EXPECT_EQ(Outcome([&] { list.ReverseLookup(1); }), "Internal error: runlist is not sorting yet in ntfs\\fs_ntfs3");
  list.Sort();
  struct Reverse {
    uint32_t lcn;
    int64_t vcn;
  };
  // The rows probe the first and last cluster of both real runs and their neighbours. LCN 52 is
  // two into the run at 50, so it maps to VCN 15 + 2 = 17; LCN 55 is one past that run and belongs
  // to nothing.
  for (const Reverse& r : {Reverse{52, 17}, {50, 15}, {54, 19}, {55, -1}, {60, -1}, {49, -1}, {100, 0}, {109, 9}, {110, -1}})
    EXPECT_EQ(list.ReverseLookup(r.lcn), r.vcn) << r.lcn;
  EXPECT_EQ(Outcome([&] { list.Sort(); }), "Internal error: runlist is already sorting in ntfs\\fs_ntfs3");
  // VCN 20 would continue the list correctly, so the refusal comes from the list being sorted
  // already.
  EXPECT_EQ(Outcome([&] { list.Add(20, 1, 1); }), "Internal error: invalid call of StoredRunlist::Add in ntfs\\fs_ntfs3");
  StoredRunlist gap;
  // The first run must start at VCN 0. The refused call leaves the list empty, so in the next one
  // the start is right and the zero length is what fails.
  EXPECT_EQ(Outcome([&] { gap.Add(1, 1, 1); }), "Internal error: invalid call of StoredRunlist::Add in ntfs\\fs_ntfs3");
  EXPECT_EQ(Outcome([&] { gap.Add(0, 1, 0); }), "Internal error: invalid call of StoredRunlist::Add in ntfs\\fs_ntfs3");

  bitmap map(2000);
  // With 2 bits per cluster, LCNs 100-109 set bits 200-219 and LCNs 50-54 set bits 100-109: 30
  // bits in all, none for the hole.
  list.MarkClusters(map, 2);
  EXPECT_EQ(map.CountRange(0, 2000), 30u);
  EXPECT_TRUE(map.Test(200) && map.Test(219) && !map.Test(220) && map.Test(100) && !map.Test(99));
  // Marking the same clusters again finds their bits already set. That is how two owners of one
  // cluster are detected, and it is reported as corruption.
  EXPECT_EQ(Outcome([&] { list.MarkClusters(map, 2); }), "Runlist corrupted");
}

// Where the engine puts the first attribute of a 2-sector record.
constexpr size_t kFirst = 48;

// A saved in-use record of two sectors with one resident attribute, and ways to spoil it.
std::vector<uint8_t> SavedRecord(Volume& v, uint16_t flags = rec::kInUse) {
  FileRecord r(&v.p);
  uint8_t* end = r.Create(20);
  // The 34 bytes asked for are rounded up to 40. The spoiled cases rely on this: a value at offset
  // 24 may have 16 bytes, and 17 is the first length that runs past the attribute.
  r.ResizeAttribute(end, 24 + 10);
  put_le32(end, kAttrStandardInformation);
  put_le16(end + attr::kValueOffset, 24);
  put_le32(end + attr::kValueLength, 10);
  // Flags are set before saving, because Save produces the bytes as they lie on disk, with the
  // last word of both sectors replaced by the sequence number.
  put_le16(r.Header() + rec::kFlags, flags);
  std::vector<uint8_t> bytes(1024);
  r.Save(bytes.data());
  return bytes;
}

// Loads under number 20, the one the record was created with. The missing-record exception is
// caught ahead of Error and given its own text, since the cases must tell "not a record" from "a
// damaged record".
std::string LoadOutcome(Volume& v, const std::vector<uint8_t>& bytes) {
  FileRecord r(&v.p);
  try {
    r.Load(20, bytes.data());
  } catch (const NoFileRecordMagic&) {
    return "no FILE record";
  } catch (const Error& e) {
    return Text(e.message());
  }
  return "(success)";
}

// The same damage to the sequence words counts as corruption in a record in use, but as no record
// at all in a free one.
TEST(NtfsRecord, UpdateSequenceAndHeader) {
  struct Case {
    const char* name;
    uint16_t flags;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* outcome;
  };
  // Captures offset and value by copy, since the returned function runs later, from the table.
  auto poke16 = [](size_t at, uint16_t v) { return [=](std::vector<uint8_t>& b) { put_le16(b.data() + at, v); }; };
  // The sequence number lies at byte 42 and is repeated at 510 and 1022. The zero-number rows
  // clear all three so the words still agree and the number itself is at fault. The array is three
  // words, one number and one per sector: at 2 * 252 + 2 = 506 it would cover 510, and at 42 it
  // ends at 48, so a first attribute at 46 overlaps it. The attributes of a free record are not
  // checked, so garbage there passes.
  const Case cases[] = {
      {"as saved", rec::kInUse, [](std::vector<uint8_t>&) {}, "(success)"},
      {"free, as saved", 0, [](std::vector<uint8_t>&) {}, "(success)"},
      {"second sector's word differs, in use", rec::kInUse, poke16(1022, 0x1234), "File record corrupted"},
      {"second sector's word differs, free", 0, poke16(1022, 0x1234), "no FILE record"},
      {"sequence number 0, in use", rec::kInUse,
       [](std::vector<uint8_t>& b) { put_le16(b.data() + 42, 0), put_le16(b.data() + 510, 0), put_le16(b.data() + 1022, 0); },
       "File record corrupted"},
      {"sequence number 0, free", 0,
       [](std::vector<uint8_t>& b) { put_le16(b.data() + 42, 0), put_le16(b.data() + 510, 0), put_le16(b.data() + 1022, 0); },
       "no FILE record"},
      {"array before byte 42", rec::kInUse, poke16(rec::kUsaOffset, 40), "File record corrupted"},
      {"array over the first guarded word", rec::kInUse, poke16(rec::kUsaOffset, 2 * (254 - 2) + 2), "File record corrupted"},
      {"array count for one sector", rec::kInUse, poke16(rec::kUsaCount, 2), "File record corrupted"},
      {"no signature", rec::kInUse, [](std::vector<uint8_t>& b) { std::memcpy(b.data(), "BAAD", 4); }, "no FILE record"},
      {"bytes allocated differ", rec::kInUse, poke16(rec::kBytesAllocated, 512), "File record corrupted"},
      {"bytes in use past the record", rec::kInUse, poke16(rec::kBytesInUse, 1028), "File record corrupted"},
      {"first attribute over the array", rec::kInUse, poke16(rec::kFirstAttribute, 46), "File record corrupted"},
      {"attribute longer than the record's use", rec::kInUse, poke16(kFirst + attr::kLength, 0x200), "File record corrupted"},
      {"attribute shorter than its header", rec::kInUse, poke16(kFirst + attr::kLength, 16), "File record corrupted"},
      {"value past the attribute", rec::kInUse, poke16(kFirst + attr::kValueLength, 17), "File record corrupted"},
      {"value offset inside the header", rec::kInUse, poke16(kFirst + attr::kValueOffset, 16), "File record corrupted"},
      {"name inside the header", rec::kInUse,
       [](std::vector<uint8_t>& b) { b[kFirst + attr::kNameLength] = 1, put_le16(b.data() + kFirst + attr::kNameOffset, 8); },
       "File record corrupted"},
      {"free record with garbage after the header", 0, poke16(kFirst + attr::kLength, 0xFFFF), "(success)"},
  };
  for (const Case& c : cases) {
    Volume v;
    std::vector<uint8_t> bytes = SavedRecord(v, c.flags);
    // Spoiled after saving, so the damage reaches Load as it would from disk and is not repaired
    // by Save.
    c.spoil(bytes);
    EXPECT_EQ(LoadOutcome(v, bytes), c.outcome) << c.name;
  }
}

TEST(NtfsRecord, PrepareWrapsTheNumberPastZero) {
  Volume v;
  std::vector<uint8_t> bytes = SavedRecord(v);
  // Incrementing 0xFFFF gives 0, which Load refuses as a sequence number, so the next one has to
  // be 1. It must appear in the array and at the end of both sectors, or the record would look
  // torn.
  put_le16(bytes.data() + 42, 0xFFFF);
  PrepareUpdateSequence(bytes.data());
  EXPECT_EQ(le16(bytes.data() + 42), 1);
  EXPECT_EQ(le16(bytes.data() + 510), 1);
  EXPECT_EQ(le16(bytes.data() + 1022), 1);
}

// A non-resident attribute placed into a record; flags other than 0 pass on small clusters only.
TEST(NtfsRecord, NonResidentHeaders) {
  struct Case {
    const char* name;
    uint32_t block;
    std::function<void(uint8_t*)> edit;
    const char* outcome;
  };
  // The attribute is 72 bytes with its pairs at 64, so pairs at 72 have no bytes left and pairs at
  // 56 lie inside the header. An initialized size of 1 exceeds the allocated size, which is left
  // unset, but the sizes count only in the extent that starts at VCN 0; with a lowest VCN of 4 the
  // same value passes.
  const Case cases[] = {
      {"plain", 16, [](uint8_t*) {}, "(success)"},
      {"compressed on 4 KB clusters", 8, [](uint8_t* a) { put_le16(a + attr::kFlags, 1); }, "(success)"},
      {"sparse on 8 KB clusters", 16, [](uint8_t* a) { put_le16(a + attr::kFlags, 0x8000); }, "File record corrupted"},
      {"pairs at the attribute's end", 16, [](uint8_t* a) { put_le16(a + attr::kMappingPairs, 72); }, "File record corrupted"},
      {"pairs inside the header", 16, [](uint8_t* a) { put_le16(a + attr::kMappingPairs, 56); }, "File record corrupted"},
      {"initialized beyond allocated", 16, [](uint8_t* a) { put_le64(a + attr::kInitializedSize, 1); }, "File record corrupted"},
      {"initialized beyond allocated in a later extent", 16,
       [](uint8_t* a) { put_le64(a + attr::kInitializedSize, 1), put_le64(a + attr::kLowestVcn, 4); }, "(success)"},
      {"named, name inside the header", 16,
       [](uint8_t* a) { a[attr::kNameLength] = 1, put_le16(a + attr::kNameOffset, 40); }, "File record corrupted"},
  };
  for (const Case& c : cases) {
    Volume v(c.block);
    FileRecord r(&v.p);
    uint8_t* a = r.Create(20);
    // The 64-byte header and 4 bytes of pairs make 68, rounded up to 72.
    r.ResizeAttribute(a, 72);
    put_le32(a, kAttrData);
    a[attr::kNonResident] = 1;
    put_le16(a + attr::kMappingPairs, 64);
    // One run of a single cluster at LCN 5, then the terminator; valid on its own, so a failure
    // comes from the edited header field.
    const uint8_t pairs[] = {0x11, 0x01, 0x05, 0x00};
    std::memcpy(a + 64, pairs, sizeof pairs);
    // Edited before Save, unlike the cases that spoil saved bytes: the sequence words stay valid
    // and Load gets as far as the attribute checks.
    c.edit(a);
    std::vector<uint8_t> bytes(1024);
    r.Save(bytes.data());
    EXPECT_EQ(LoadOutcome(v, bytes), c.outcome) << c.name;
  }
}

TEST(NtfsRecord, ResizeAttributeInPlace) {
  Volume v;
  FileRecord r(&v.p);
  uint8_t* a = r.Create(20);
  // The bytes in use include 8 for the end mark, so subtracting them gives the offset where the
  // first attribute starts.
  const uint32_t first = le32(r.Header() + rec::kBytesInUse) - 8;
  r.ResizeAttribute(a, 24 + 4);
  put_le32(a, kAttrVolumeName);
  EXPECT_EQ(le32(a + attr::kLength), 32u);
  // The 28 bytes asked for became 32, and the end mark moved behind them, still counted in the
  // bytes in use.
  EXPECT_EQ(le32(r.Header() + rec::kBytesInUse), first + 32 + 8);
  EXPECT_EQ(le32(a + 32), kAttrEnd);
  // Fill the record to its last byte.
  const uint32_t room = 1024 - le32(r.Header() + rec::kBytesInUse);
  // Starting at 48, the record now uses 48 + 32 + 8 = 88 bytes, so the room is 936 and the
  // attribute grows to 968. With the end mark, 48 + 968 + 8 = 1024 fills the record exactly.
  r.ResizeAttribute(a, 32 + room);
  EXPECT_EQ(le32(r.Header() + rec::kBytesInUse), 1024u);
  EXPECT_EQ(le32(a + 32 + room), kAttrEnd);
  // A size that rounds to the current length changes nothing, even in a full record.
  r.ResizeAttribute(a, 32 + room - 3);
  EXPECT_EQ(le32(a + attr::kLength), 32 + room);
  try {
    // One byte more rounds up to another 8, which the full record cannot hold.
    r.ResizeAttribute(a, 32 + room + 1);
    FAIL() << "grew past the record";
  } catch (const FullCopyingRequired& e) {
    EXPECT_EQ(Text(e.message()), "Internal error: file record has overflowed in ntfs\\fs_ntfs3");
  }
  // Size 0 removes the attribute: the end mark returns to where the attribute began.
  r.ResizeAttribute(a, 0);
  EXPECT_EQ(le32(a), kAttrEnd);
  EXPECT_EQ(le32(r.Header() + rec::kBytesInUse), first + 8);
}

// A record has to be created or loaded before it is read or saved. Misuse by the caller is
// reported as an internal error, apart from the messages for damaged volumes.
TEST(NtfsRecord, MisuseIsAnInternalError) {
  Volume v;
  FileRecord r(&v.p);
  EXPECT_EQ(Outcome([&] { r.Header(); }), "Internal error: attempt to read non-initialized file record in ntfs\\fs_ntfs3");
  // The state is checked before the buffer is touched, so the null pointer is not written to.
  EXPECT_EQ(Outcome([&] { r.Save(nullptr); }), "Internal error: attempt to save invalid record in ntfs\\fs_ntfs3");
  r.Create(20);
  EXPECT_EQ(Outcome([&] { r.FindAttr(kAttrEnd, 0, nullptr); }),
            "Internal error: invalid attribute type in FileRecord::FindAttr in ntfs\\fs_ntfs3");
  // A reference holds the record number in its low 48 bits and the sequence number in the top 16.
  // Asking record 20 about a reference to 21 is the caller's mistake; the right number with
  // sequence 3 instead of 20 is a bad reference on the volume.
  EXPECT_EQ(Outcome([&] { r.CheckFileRef(21); }), "Internal error: invalid call of FileRecord::CheckFileRef in ntfs\\fs_ntfs3");
  EXPECT_EQ(Outcome([&] { r.CheckFileRef(uint64_t{20} | uint64_t{20} << 48); }), "(success)");
  EXPECT_EQ(Outcome([&] { r.CheckFileRef(uint64_t{20} | uint64_t{3} << 48); }), "Invalid file reference");
  put_le16(r.Header() + rec::kFlags, 0);
  EXPECT_EQ(Outcome([&] { r.Atributes(); }),
            "Internal error: FileRecord::Atributes called for unused record in ntfs\\fs_ntfs3");
}

// A base record with a resident attribute list of the given entries, each naming the record
// itself; the list's entries are checked when the iterator is built.
std::string ListOutcome(const std::function<void(std::vector<uint8_t>&)>& spoil) {
  Volume v;
  FileRecord r(&v.p);
  uint8_t* a = r.Create(20);
  std::vector<uint8_t> list;
  // Entries are 32 bytes: type at 0, entry length at 4, file reference at 16 and attribute id at
  // 24. The name length and lowest VCN stay zero.
  auto entry = [&](uint32_t type, uint16_t id) {
    std::vector<uint8_t> e(32);
    put_le32(e.data(), type);
    put_le16(e.data() + 4, 32);
    put_le64(e.data() + 16, uint64_t{20} | uint64_t{20} << 48);
    put_le16(e.data() + 24, id);
    list.insert(list.end(), e.begin(), e.end());
  };
  // Entries go in ascending type order, and their ids match the attributes built below: the first
  // keeps id 0, the list itself gets id 1.
  entry(kAttrStandardInformation, 0);
  entry(kAttrAttributeList, 1);
  // Runs before the list is placed, so an entry case that changes its size also changes the
  // attribute and value lengths that hold it.
  spoil(list);
  r.ResizeAttribute(a, 24 + static_cast<uint32_t>(list.size()));
  put_le32(a, kAttrStandardInformation);
  put_le16(a + attr::kValueOffset, 24);
  // Taken from the stored length, which includes the rounding, so it has to follow the resize of
  // the first attribute.
  uint8_t* l = a + le32(a + attr::kLength);
  r.ResizeAttribute(l, 24 + static_cast<uint32_t>(list.size()));
  put_le32(l, kAttrAttributeList);
  put_le16(l + attr::kId, 1);
  put_le16(l + attr::kValueOffset, 24);
  put_le32(l + attr::kValueLength, static_cast<uint32_t>(list.size()));
  std::memcpy(l + 24, list.data(), list.size());
  std::vector<uint8_t> bytes(1024);
  r.Save(bytes.data());
  // Load and the iterator run inside one Outcome, so an error from either becomes the result.
  return Outcome([&] {
    r.Load(20, bytes.data());
    AttributeIterator it(r);
    // A lookup that finds nothing is turned into a different message from a corrupted list, so the
    // two cannot be confused in the table.
    if (!it.Find(kAttrStandardInformation, 0, nullptr)) throw Error(msg::kFileRecordCorrupted);
  });
}

TEST(NtfsRecord, AttributeListEntries) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* outcome;
  };
  // The second entry starts at byte 32 of the 64-byte list, so a length of 40 would end at 72.
  // Bytes 20-21 are the high part of the 48-bit record number and 22-23 the sequence, which must
  // be 20 here, so 7 fails. Id 9 belongs to no attribute of the record, and an entry that leads
  // nowhere condemns the list.
  const Case cases[] = {
      {"as built", [](std::vector<uint8_t>&) {}, "(success)"},
      {"last entry leaves 10 bytes over", [](std::vector<uint8_t>& l) { l.resize(l.size() + 10); }, "Attribute list corrupted"},
      {"entry longer than the list", [](std::vector<uint8_t>& l) { put_le16(l.data() + 32 + 4, 40); }, "Attribute list corrupted"},
      {"entry shorter than its name", [](std::vector<uint8_t>& l) { l[6] = 4; }, "Attribute list corrupted"},
      {"types out of order", [](std::vector<uint8_t>& l) { put_le32(l.data() + 32, 0x10), put_le32(l.data(), 0x20); },
       "Attribute list corrupted"},
      {"record number's high part", [](std::vector<uint8_t>& l) { put_le16(l.data() + 20, 1); }, "Attribute list corrupted"},
      {"wrong sequence for the base record", [](std::vector<uint8_t>& l) { put_le16(l.data() + 22, 7); },
       "Attribute list corrupted"},
      {"entry without its attribute", [](std::vector<uint8_t>& l) { put_le16(l.data() + 24, 9); }, "Attribute list corrupted"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListOutcome(c.spoil), c.outcome) << c.name;
}

}  // namespace

#pragma once
// The progress record of a move whose source and destination overlap on one disk. While such a
// move runs, part of the partition lies only at the new place although the table still names
// the old one; the record says exactly which part, so that a later start can finish or take
// back a move that a crash, a kill or a failing disk cut short. It lives beside the program's
// settings, one file per disk, keyed by the disk's identity, and never on the disk it is about.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace resizer {

// The largest piece a move copies at once; a record naming a larger kept piece is not one of ours.
constexpr uint64_t kMaxKeptPieceBytes = 8u << 20;

// The forms of the proof a record's sums are made with (the number in its first line). A record
// is carried on with the form it was written with, so one a crash left under an earlier version
// still proves its disk; new records take the newest. 2: each sector's words chained through one
// multiply (about a third of memory speed); 3: eight independent chains per sector; 4: eight lanes
// of products of half-words, which vector units run several to an instruction.
constexpr uint8_t kProofChained = 2;
constexpr uint8_t kProofLanes = 3;
constexpr uint8_t kProofWide = 4;

struct move_record {
  std::string identity;      // the disk's identity (simpledisk::Identity)
  uint64_t from = 0;         // where the moved sectors began
  uint64_t to = 0;           // where they go; the same place for a rewrite in place, whose
                             // sectors have nowhere else to be and only their before-images count
  uint64_t count = 0;        // how many
  uint8_t reversing = 0;     // 0: the move is being carried out; 1: it is being taken back
  uint64_t moved = 0;        // sectors of the move on the disk at the new place, in copy order
  uint64_t restored = 0;     // while reversing: of those, sectors copied back, in copy order
  // A piece larger than the distance moved is first kept whole beside the record (its scratch
  // copy): while it is written, the sectors it overwrites of its own source exist there. Offset
  // within the current phase's run, and count; count 0 when no piece is kept.
  uint64_t kept_at = 0;
  uint64_t kept_count = 0;
  // Which of the two scratch copies holds it: the next piece is kept in the other while this
  // one is still named, so one record save both ends a piece and names the next.
  uint64_t kept_file = 0;
  // The proof that a disk is the one the record was written for, in the state it recorded: no
  // record writes anything until the disk answers all of it (ProveMoveRecord).
  bool proven = true;        // false for a record of an older form, which carries no proof
  uint8_t proof = kProofWide;  // the form of the proof below
  uint64_t sectors = 0;      // the disk's size when the move began
  uint64_t table = 0;        // TableSectorsSum of the disk when the move began
  // SectorsProof of the moved sectors at their new place, by offset in the moved run; for a
  // rewrite in place, of the sample sectors (RewriteSamples) as they were before it began.
  uint64_t sum = 0;
  uint64_t kept_sum = 0;     // SectorsProof of the kept piece, by its offsets in its run
  // A rewrite of the place (from == to) that lays the file system out at another start over its
  // own old place: the old sectors are kept as for any rewrite, and the record stays until a table
  // names the new start. 0 for every other record (no partition starts at sector 0).
  uint64_t relocated_to = 0;
  // Set once the file system is whole at relocated_to (every write flushed): only then may a table
  // naming that start be written, and only then does a start that finds one let the record go.
  uint8_t relocated_whole = 0;
};

// Where a table names the partition once the record's work is through.
inline uint64_t NewPlace(const move_record& record) { return record.relocated_to ? record.relocated_to : record.to; }

// A sum over sectors, each hashed with its offset: sums of parts add up to the sum of the whole
// (mod 2^64), so a proof grows piece by piece and is checked in any order. Guards against a disk
// that is not the recorded one, not against someone who means harm (the owner check is that gate).
// proof: the form (kProofChained, kProofLanes or kProofWide; any other gives the newest).
uint64_t SectorsProof(uint8_t proof, uint64_t first_offset, const uint8_t* bytes, uint64_t sectors,
                      uint32_t sector_size);
// The newest form worked out without vector instructions, as a processor without them does: a
// record proves its disk on any machine only where the two agree on every input.
uint64_t SectorsProofPortable(uint64_t first_offset, const uint8_t* bytes, uint64_t sectors, uint32_t sector_size);
// The offsets in a rewrite in place of count sectors whose contents prove the disk.
std::vector<uint64_t> RewriteSamples(uint64_t count);

// The folder of the records, handed down at start by whoever runs the moves: the program (beside
// its settings in the home folder), a test or a tool. This layer never guesses one: until a folder
// is handed down (or after an empty one is) there is none, no record can be saved, and so no move
// that needs one writes anything.
void SetMoveRecordFolder(const std::string& folder);
std::string MoveRecordFolder();
// Where the record of the disk with this identity is kept.
std::string MoveRecordPath(const std::string& identity);

// Each returns false when the record could not be made durable (or removed).
bool SaveMoveRecord(const move_record& record);
bool RemoveMoveRecord(const std::string& identity);
// The scratch copy of the piece a record names, beside it; Save makes it durable.
bool SaveKeptPiece(const std::string& identity, uint64_t file, const void* bytes, size_t size);
bool LoadKeptPiece(const std::string& identity, uint64_t file, void* bytes, size_t size);
std::string KeptPiecePath(const std::string& identity, uint64_t file);
// What a processor overwrote of a finished move's sectors in their new place, before a table
// names it: each overwritten sector as the move left it, kept beside the record before the write
// that replaces it is made, so that taking the move back still restores what was moved. Pieces
// are appended, each on the medium before its write; a torn last piece (a crash while it was
// kept, so before its write) is passed over. offset counts sectors from the moved run's start.
bool AppendBeforeImage(const move_record& record, uint32_t sector_size, uint64_t offset, const void* bytes,
                       uint32_t sectors);
// Several pieces appended with one flush: all on the medium when it returns true.
struct before_piece {
  uint64_t offset;
  uint32_t sectors;
  const void* bytes;
};
bool AppendBeforeImages(const move_record& record, uint32_t sector_size, const std::vector<before_piece>& pieces);
// Calls each for every whole piece kept for the record, in the order kept; a file made for
// another move counts as none. False when the file could not be read, or each answered false.
bool LoadBeforeImages(const move_record& record, uint32_t sector_size,
                      const std::function<bool(uint64_t offset, uint32_t sectors, const uint8_t* bytes)>& each);
bool RemoveBeforeImages(const std::string& identity);
// The record saved with an empty before-image file for it (any earlier one started again): when
// it returns true the record and both names are on the medium, and the file holds no earlier
// pieces there; its head reaches the medium with the first piece appended (a rewrite's first keep
// only appends), and a file a crash left without it reads as nothing kept.
bool SaveMoveRecordWithBeforeImages(const move_record& record, uint32_t sector_size);
std::string BeforeImagesPath(const std::string& identity);
// A record file that is there but cannot be acted on: the move it is about may have been cut
// short with the disk half-moved, so that disk is not to be written until someone has looked.
struct unusable_move_record {
  std::string identity;  // the disk its file is named after; empty when the name is no disk's
  std::string path;
  std::string why;       // in words for the user, beginning "it ..."
};
// Every record in the folder. Only a folder and files owned by the running user, that nobody else
// can write and that are no symbolic links, are read (as ssh does with its keys): refused says, in
// words for the user, what was refused and why. A record file that cannot be used (not trusted,
// unreadable, cut short, both copies torn, or naming another disk) is left where it is and listed
// in unusable; without that list, a file not trusted goes to refused and any other is skipped.
std::vector<move_record> LoadMoveRecords(std::vector<std::string>* refused = nullptr,
                                         std::vector<unusable_move_record>* unusable = nullptr);
// Moves the record and what is kept beside it into the folder's "set-aside" folder, where no
// start acts on it; *where receives the record's new path. False when it could not be moved.
bool SetAsideMoveRecord(const std::string& identity, std::string* where);
std::string SetAsideFolder();
// Why the folder of the records is not trusted; empty when it is, or is not there yet.
std::string MoveRecordFolderDistrust();
// The record's text form, and its parse (false for anything that is not exactly one record).
// A record of the older form without a proof parses with proven false.
std::string FormatMoveRecord(const move_record& record);
bool ParseMoveRecord(const std::string& text, move_record* record);
// The record file's two slots: the newest whole record, and its sequence number. Bytes that end
// inside the second slot (a file cut short) give the first only where what is left of the second
// names an older save.
bool ParseMoveRecordSlots(const uint8_t* bytes, size_t size, move_record* record, uint64_t* sequence);

}  // namespace resizer

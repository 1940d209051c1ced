// The code table against the numbers and keywords the engine has always had: stored journals,
// boot-time scripts and the desktop read them, so a row may be added but never renumbered or
// renamed. The frozen list below is a copy of the codes as they stood before the table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/common/codes.h"

namespace {

// Each row pins one code in three ways: the value its enumerator has now, the number written out
// by hand, and the keyword. Keeping the first two apart is what lets a renumbering show: the
// enumerator follows the table, the literal does not. Dropping an enumerator named here stops the
// test from compiling.
struct frozen_code {
  uint32_t name_value;  // the enumerator, as compiled from the table
  // The lookups below go by this literal and not by name_value, so they ask about the old number
  // even when the enumerator has moved.
  uint32_t number;
  // Null means that the code must have no keyword, as for 127, 228 and 230; it does not mean that
  // the keyword is unchecked.
  const char* keyword;
};

// Rows run in ascending number order, with gaps such as 1, 15, 24 to 26 and 245 to 247. Nothing
// here checks the gaps: a table row that is not listed passes the first test, so new codes can be
// added without touching this list.
constexpr frozen_code kFrozen[] = {
    {ENGINE_UNKNOWN, 0, "unknown"},
    {ENGINE_ACTIVE, 2, "active"},
    {ENGINE_CLEAR_FLAGS, 3, "clear_flags"},
    {ENGINE_COMPUTER_ARCHIVE, 4, "computer_archive"},
    {ENGINE_COMPUTER_LOCAL, 5, "computer_local"},
    {ENGINE_CONTEXT, 6, "context"},
    {ENGINE_COPY, 7, "copy"},
    {ENGINE_COPY_CREATE, 8, "copy_create"},
    {ENGINE_CREATE, 9, "create"},
    {ENGINE_DELETE, 10, "delete"},
    {ENGINE_FLUSH, 11, "flush"},
    {ENGINE_NEXT_DISK, 12, "next_disk"},
    {ENGINE_NEXT_FULL, 13, "next_full"},
    {ENGINE_OPEN_LOCAL, 14, "open_local"},
    {ENGINE_BACKUP_DISCARD, 16, "backup_discard"},
    {ENGINE_CHECK, 17, "check"},
    {ENGINE_CLOSE_COMPUTER, 18, "close_computer"},
    {ENGINE_DISK_CHECK, 19, "disk_check"},
    {ENGINE_FLAG, 20, "flag"},
    {ENGINE_FLUSH_RESIZES, 21, "flush_resizes"},
    {ENGINE_NEXT_SORT, 22, "next_sort"},
    {ENGINE_PUSH_SORT, 23, "push_sort"},
    {ENGINE_CLEAR_DISK, 27, "clear_disk"},
    {ENGINE_COMPUTER, 28, "computer"},
    {ENGINE_COPY_DISK, 29, "copy_disk"},
    {ENGINE_COPY_MBR, 30, "copy_mbr"},
    {ENGINE_CURRENT, 31, "current"},
    {ENGINE_CUR_DISK, 32, "cur_disk"},
    {ENGINE_DISK_NUM, 33, "disk_num"},
    {ENGINE_DISK_DATA, 34, "disk_data"},
    {ENGINE_FIND_INTERIOR, 35, "find_interior"},
    {ENGINE_HIDDEN, 36, "hidden"},
    {ENGINE_HOLDER, 37, "holder"},
    {ENGINE_ID, 38, "id"},
    {ENGINE_LABEL, 39, "label"},
    {ENGINE_LBA_FLAG, 40, "lba_flag"},
    {ENGINE_LETTER, 41, "letter"},
    {ENGINE_OP_MARK, 42, "op_mark"},
    {ENGINE_OPEN_ARCHIVE, 43, "open_archive"},
    {ENGINE_PATH, 44, "path"},
    {ENGINE_POP, 45, "pop"},
    {ENGINE_PUSH, 46, "push"},
    {ENGINE_SUP_INDEX, 47, "sup_index"},
    {ENGINE_TYPE, 48, "type"},
    {ENGINE_USER_DATA, 49, "user_data"},
    {ENGINE_USER_PROPERTY, 50, "user_property"},
    {ENGINE_WIPE, 51, "wipe"},
    {ENGINE_INDEX, 53, "index"},
    {ENGINE_CLONE, 55, "clone"},
    {ENGINE_FORMAT, 56, "format"},
    {ENGINE_DISK, 57, "disk"},
    {ENGINE_TARGET, 58, "target"},
    {ENGINE_BEGIN, 59, "begin"},
    {ENGINE_BIGEND, 60, "bigend"},
    {ENGINE_BLOCK, 61, "block"},
    {ENGINE_BLOCK128, 62, "block128"},
    {ENGINE_BOOT, 63, "boot"},
    {ENGINE_FATS, 64, "fats"},
    {ENGINE_FS, 65, "fs"},
    {ENGINE_INODE_BYTES, 66, "inode_bytes"},
    {ENGINE_NOFIT, 67, "nofit"},
    {ENGINE_OPT_EXT2_FILETYPE, 68, "opt_ext2_filetype"},
    {ENGINE_OPT_EXT2_LARGE_FILE, 69, "opt_ext2_large_file"},
    {ENGINE_OPT_EXT2_SPARSE_SUPER, 70, "opt_ext2_sparse_super"},
    {ENGINE_PRIMARY, 71, "primary"},
    {ENGINE_ROOT_ENTRIES, 72, "root_entries"},
    {ENGINE_SIZE, 73, "size"},
    {ENGINE_UNDELETE, 74, "undelete"},
    {ENGINE_ARCHIVE_SPEED, 78, "archive_speed"},
    {ENGINE_BACKUP_CLOSE, 79, "backup_close"},
    {ENGINE_BACKUP_COMMIT, 80, "backup_commit"},
    {ENGINE_BACKUP_DISK, 81, "backup_disk"},
    {ENGINE_BACKUP_OP_MODE, 82, "backup_op_mode"},
    {ENGINE_BACKUP_PARAMS, 83, "backup_params"},
    {ENGINE_BACKUP_PART, 84, "backup_part"},
    {ENGINE_BACKUP_SPEED, 85, "backup_speed"},
    {ENGINE_BACKUP_TARGET, 86, "backup_target"},
    {ENGINE_CANCEL_FLAG, 87, "cancel_flag"},
    {ENGINE_CHECK_ARCHIVE, 88, "check_archive"},
    {ENGINE_CONSISTENCY, 89, "consistency"},
    {ENGINE_DISCARD_REDO, 90, "discard_redo"},
    {ENGINE_DISK_LOCK, 91, "disk_lock"},
    {ENGINE_DISK_MIGRATED, 92, "disk_migrated"},
    {ENGINE_DISK_NEXT, 93, "disk_next"},
    {ENGINE_ERROR, 94, "error"},
    {ENGINE_LOCK, 95, "lock"},
    {ENGINE_NO_RELOCK, 96, "no_relock"},
    {ENGINE_NO_SYNC, 97, "no_sync"},
    {ENGINE_OP_MODE, 98, "op_mode"},
    {ENGINE_OP_NEXT, 99, "op_next"},
    {ENGINE_OP_PART, 100, "op_part"},
    {ENGINE_ORIGINAL, 101, "original"},
    {ENGINE_SORT_ADVANCED, 102, "sort_advanced"},
    {ENGINE_SORT_COMPUTER, 103, "sort_computer"},
    {ENGINE_SORT_DESCENDING, 104, "sort_descending"},
    {ENGINE_SORT_DISK, 105, "sort_disk"},
    {ENGINE_SORT_LETTERS, 106, "sort_letters"},
    {ENGINE_SORT_METHOD, 107, "sort_method"},
    {ENGINE_SORT_NUMBER, 108, "sort_number"},
    {ENGINE_SORT_NUMBERS, 109, "sort_numbers"},
    {ENGINE_SORT_SKIPFREE, 110, "sort_skipfree"},
    {ENGINE_STACK_MARK, 111, "stack_mark"},
    {ENGINE_STORE_RESIZES, 112, "store_resizes"},
    {ENGINE_TMP, 113, "tmp"},
    {ENGINE_TRACE_DISK, 114, "trace_disk"},
    {ENGINE_TRACE_SECTOR, 115, "trace_sector"},
    {ENGINE_ADV_BOOT, 119, "adv_boot"},
    {ENGINE_ARCHIVE_INDEX, 120, "archive_index"},
    {ENGINE_BLOCKS, 121, "blocks"},
    {ENGINE_BLOCKS_BAD, 122, "blocks_bad"},
    {ENGINE_BLOCKS_FREE, 123, "blocks_free"},
    {ENGINE_CAN_CREATE, 124, "can_create"},
    {ENGINE_CAN_MOUNT, 125, "can_mount"},
    {ENGINE_CAN_SET_LETTER, 126, "can_set_letter"},
    {ENGINE_COMPUTER_STATUS, 127, nullptr},
    {ENGINE_CONTEXT_OP, 128, "context_op"},
    {ENGINE_DESIRED_BLOCK, 129, "desired_block"},
    {ENGINE_DESIRED_FATS, 130, "desired_fats"},
    {ENGINE_DESIRED_FS, 131, "desired_fs"},
    {ENGINE_DESIRED_INODE, 132, "desired_inode"},
    {ENGINE_DESIRED_OPT_EXT2_FILETYPE, 133, "desired_opt_ext2_filetype"},
    {ENGINE_DESIRED_OPT_EXT2_LARGE_FILE, 134, "desired_opt_ext2_large_file"},
    {ENGINE_DESIRED_OPT_EXT2_SPARSE_SUPER, 135, "desired_opt_ext2_sparse_super"},
    {ENGINE_DESIRED_ROOT, 136, "desired_root"},
    {ENGINE_DEVS_BLK, 137, "devs_blk"},
    {ENGINE_DEVS_CHAR, 138, "devs_char"},
    {ENGINE_DIRS, 139, "dirs"},
    {ENGINE_DISK_BIOS_EDD, 140, "disk_bios_edd"},
    {ENGINE_DISK_BIOS_EXT, 141, "disk_bios_ext"},
    {ENGINE_DISK_BIOS_HDD, 142, "disk_bios_hdd"},
    {ENGINE_DISK_BIOS_NUM, 143, "disk_bios_num"},
    {ENGINE_DISK_COUNTER_READ, 144, "disk_counter_read"},
    {ENGINE_DISK_COUNTER_WRITE, 145, "disk_counter_write"},
    {ENGINE_DISK_FLAG, 146, "disk_flag"},
    {ENGINE_DISK_HAS_BIOS_NUM, 147, "disk_has_bios_num"},
    {ENGINE_DISK_IFACE_TYPE, 148, "disk_iface_type"},
    {ENGINE_DISK_IFACE_HOST, 149, "disk_iface_host"},
    {ENGINE_DISK_IFACE_BUS, 150, "disk_iface_bus"},
    {ENGINE_DISK_IFACE_TARGET, 151, "disk_iface_target"},
    {ENGINE_DISK_IS_BIOS_EXT, 152, "disk_is_bios_ext"},
    {ENGINE_DISK_IS_COPIED, 153, "disk_is_copied"},
    {ENGINE_DISK_IS_MBR_EXT, 154, "disk_is_mbr_ext"},
    {ENGINE_DISK_IS_READ_WRITE, 155, "disk_is_read_write"},
    {ENGINE_DISK_MODEL, 156, "disk_model"},
    {ENGINE_DISK_MSDOS_SIZE1, 157, "disk_msdos_size1"},
    {ENGINE_DISK_NT_SERIAL, 158, "disk_nt_serial"},
    {ENGINE_DISK_OBJECT, 159, "disk_object"},
    {ENGINE_DISK_SIZE1, 160, "disk_size1"},
    {ENGINE_DISK_SPEED, 161, "disk_speed"},
    {ENGINE_DISK_SYSNAME, 162, "disk_sysname"},
    {ENGINE_DISK_UNSUP, 163, "disk_unsup"},
    {ENGINE_DISKS, 164, "disks"},
    {ENGINE_FAT, 165, "fat"},
    {ENGINE_FAT_TYPE, 166, "fat_type"},
    {ENGINE_FIFOS, 167, "fifos"},
    {ENGINE_FILES, 168, "files"},
    {ENGINE_FREE, 169, "free"},
    {ENGINE_FREE_BEGIN, 170, "free_begin"},
    {ENGINE_FREE_LETTERS, 171, "free_letters"},
    {ENGINE_FREE_SIZE, 172, "free_size"},
    {ENGINE_FS_ERROR, 173, "fs_error"},
    {ENGINE_FS_ERROR_TEXT, 174, "fs_error_text"},
    {ENGINE_FS_LEN, 175, "fs_len"},
    {ENGINE_FS_SIZE, 176, "fs_size"},
    {ENGINE_FS_WARNINGS, 177, "fs_warnings"},
    {ENGINE_FULL_BEGIN, 178, "full_begin"},
    {ENGINE_FULL_SIZE, 179, "full_size"},
    {ENGINE_HISTORY_LEN, 180, "history_len"},
    {ENGINE_INODE, 181, "inode"},
    {ENGINE_INODES, 182, "inodes"},
    {ENGINE_INODES_FREE, 183, "inodes_free"},
    {ENGINE_IS_CONTEXT, 184, "is_context"},
    {ENGINE_IS_CONTEXT_FILLED, 185, "is_context_filled"},
    {ENGINE_IS_CREATABLE, 186, "is_creatable"},
    {ENGINE_IS_CREATABLE_LOG, 187, "is_creatable_log"},
    {ENGINE_IS_CREATABLE_PRI, 188, "is_creatable_pri"},
    {ENGINE_IS_FREE, 189, "is_free"},
    {ENGINE_IS_FREE_KNOWN, 190, "is_free_known"},
    {ENGINE_IS_FS_ARCHIVE, 191, "is_fs_archive"},
    {ENGINE_IS_MBR, 192, "is_mbr"},
    {ENGINE_IS_PARTITION, 193, "is_partition"},
    {ENGINE_IS_PRIMARY_LOCKED, 194, "is_primary_locked"},
    {ENGINE_IS_TABLE, 195, "is_table"},
    {ENGINE_IS_VOLUME, 196, "is_volume"},
    {ENGINE_JOURNAL, 197, "journal"},
    {ENGINE_LETTER_FLAGS, 198, "letter_flags"},
    {ENGINE_LINKS_HARD, 199, "links_hard"},
    {ENGINE_LINKS_SYM, 200, "links_sym"},
    {ENGINE_LINUX_IDE, 201, "linux_ide"},
    {ENGINE_MAX_CYL, 202, "max_cyl"},
    {ENGINE_MAX_CYL_PTS, 203, "max_cyl_pts"},
    {ENGINE_MAX_HEAD, 204, "max_head"},
    {ENGINE_MAX_SECT, 205, "max_sect"},
    {ENGINE_MAXIMUM, 206, "maximum"},
    {ENGINE_MINIMUM, 207, "minimum"},
    {ENGINE_NEED_REBOOT_AFTER, 208, "need_reboot_after"},
    {ENGINE_NEED_REBOOT_BEFORE, 209, "need_reboot_before"},
    {ENGINE_NUMBER, 210, "number"},
    {ENGINE_OP_CODE, 211, "op_code"},
    {ENGINE_OP_DURATION, 212, "op_duration"},
    {ENGINE_OP_LEN, 213, "op_len"},
    {ENGINE_OPT_EXT2_EXT_ATTR, 214, "opt_ext2_ext_attr"},
    {ENGINE_OS_LETTERS, 215, "os_letters"},
    {ENGINE_OS_UNLOCKED, 216, "os_unlocked"},
    {ENGINE_PARAMETER, 217, "parameter"},
    {ENGINE_RESIZER_ERROR, 218, "resizer_error"},
    {ENGINE_RESIZER_ERROR_TEXT, 219, "resizer_error_text"},
    {ENGINE_ROOT_USED, 220, "root_used"},
    {ENGINE_SAFE_SHRINK_SIZE, 221, "safe_shrink_size"},
    {ENGINE_SECTOR_SIZE, 222, "sector_size"},
    {ENGINE_SERNUM, 223, "sernum"},
    {ENGINE_SOCKETS, 224, "sockets"},
    {ENGINE_SORT_SIZE, 225, "sort_size"},
    {ENGINE_STACK_LEN, 226, "stack_len"},
    {ENGINE_STRUCT_ERRS, 227, "struct_errs"},
    {ENGINE_USEFUL_HIGH, 228, nullptr},
    {ENGINE_USEFUL, 229, "useful"},
    {ENGINE_VOL_WRITE_COUNTER_HIGH, 230, nullptr},
    {ENGINE_VOL_WRITE_COUNTER, 231, "vol_write_counter"},
    {ENGINE_COMMIT, 234, "commit"},
    {ENGINE_DISK_LAST, 235, "disk_last"},
    {ENGINE_UNUSABLE, 236, "unusable"},
    {ENGINE_UNUSABLE_PATH, 237, "unusable_path"},
    {ENGINE_UNUSABLE_REASON, 238, "unusable_reason"},
    {ENGINE_DISK_SECTORS, 239, "disk_sectors"},
    {ENGINE_DISK_SECTORS_HIGH, 240, "disk_sectors_high"},
    {ENGINE_IN_USE, 241, "in_use"},
    {ENGINE_DISK_MOVE_HOLD, 242, "disk_move_hold"},
    {ENGINE_OP_STEP, 243, "op_step"},
    {ENGINE_REFUSED_STEP_ERROR, 244, "refused_step_error"},
    {ENGINE_FS_REFUSED_FEATURES, 248, "fs_refused_features"},
};

// Checks each frozen row in both directions, number to keyword and keyword to number, and then
// checks that the number is a row of the table at all.
TEST(EngineCodeTable, EveryFrozenCodeKeepsItsNumberAndKeyword) {
  for (const frozen_code& f : kFrozen) {
    SCOPED_TRACE(f.number);
    // If ENGINE_COPY_DISK became 30, this would compare 30 with the frozen 29 and fail, while the
    // lookups after it would still ask about 29.
    EXPECT_EQ(f.name_value, f.number);
    const char* keyword = scriptKeyword(f.number);
    // A code without a keyword must answer null and has nothing more to compare. The continue also
    // keeps a null keyword out of the reverse lookup.
    if (!f.keyword) {
      EXPECT_EQ(keyword, nullptr);
      continue;
    }
    // An ASSERT leaves the whole test, so the first missing keyword hides the results of the rows
    // after it and of the table check at the end.
    ASSERT_NE(keyword, nullptr);
    // Compares the characters, case included, and not the pointers.
    EXPECT_STREQ(keyword, f.keyword);
    // The reverse direction catches what the forward one cannot: if two rows shared a keyword,
    // both would give the right text for their number, but the keyword could lead back to only one
    // of them. The cast makes the comparison a signed 64-bit one.
    EXPECT_EQ(ScriptCodeOfKeyword(f.keyword), static_cast<int64_t>(f.number));
  }
  // Every frozen code is a row of the table.
  std::set<uint32_t> rows;
  // Collected from the table itself because a null keyword does not prove that a row exists: for
  // 127, 228 and 230 only the membership check below shows that the row is there.
  for (const EngineCodeRow& row : EngineCodeTable()) rows.insert(row.code);
  // This loop has no trace of its own, so the number is streamed into the message. EXPECT lets it
  // report every missing code in one run.
  for (const frozen_code& f : kFrozen) EXPECT_TRUE(rows.count(f.number)) << f.number;
}

// Each set takes a value once, and insert returns false in second for a repeat. Every row is
// tested against the rows before it, so a clash is reported at the later of the two.
TEST(EngineCodeTable, NoNumberNameOrKeywordTwice) {
  std::set<uint32_t> numbers;
  // Held as std::string so that equal text counts as a repeat wherever it is stored; a set of
  // const char* would compare addresses.
  std::set<std::string> names, keywords;
  for (const EngineCodeRow& row : EngineCodeTable()) {
    SCOPED_TRACE(row.code);
    EXPECT_TRUE(numbers.insert(row.code).second) << "number used twice";
    // Inserted without a null test, unlike the keyword, so every row needs a name.
    EXPECT_TRUE(names.insert(row.name).second) << "name used twice: " << row.name;
    // Several rows may lack a keyword, which is no repeat; they are left out of the set.
    if (row.keyword) {
      EXPECT_TRUE(keywords.insert(row.keyword).second) << "keyword used twice: " << row.keyword;
    }
  }
  // The set holds only the distinct keywords that are not null, so the count must leave out rows
  // without one. A repeated keyword makes the set smaller than the number of keyworded rows.
  EXPECT_EQ(keywords.size(), ScriptKeywordCount());
}

// What answered each query and what the journal kept, as the engine decided it by hand before
// the table: the same codes must reach the same answerer.
TEST(EngineCodeTable, AnswerersAndJournalRulesAsBefore) {
  // The sets use bare numbers and not enumerators, so a renumbered code cannot carry its
  // expectation along with it. They must not overlap, since a code has a single answerer.
  const std::set<uint32_t> computer = {4, 5, 126, 127, 171, 208, 215};
  // Not const, because the two loops below add the runs 140 to 163 and 201 to 205, both ends
  // included.
  std::set<uint32_t> disk = {19, 33, 34, 40, 81, 91, 92, 222, 239, 240, 242};
  for (uint32_t c = 140; c <= 163; ++c) disk.insert(c);
  for (uint32_t c = 201; c <= 205; ++c) disk.insert(c);
  // Each number here must also lie in kHolderRanges, because the holder check below counts a file
  // system answer as a holder answer too. A code added to this set alone would fail there.
  const std::set<uint32_t> file_system = {17,  39,  61,  63,  64,  65,  66,  68,  69,  70,  72,  121, 122, 123,
                                          125, 137, 138, 139, 165, 166, 167, 168, 169, 173, 174, 176, 177, 181,
                                          182, 183, 190, 191, 197, 199, 200, 214, 220, 221, 223, 224, 228, 229, 248};
  // Pairs of first and last code, both included; {2, 2} is a single code. The ranges cover file
  // system codes as well: in {59, 74}, codes 61, 63 to 66, 68 to 70 and 72 belong to the file
  // system, and the other seven must answer kHolder.
  constexpr uint32_t kHolderRanges[][2] = {
      {2, 2},     {17, 17},   {20, 20},   {36, 36},   {38, 39},   {41, 41},   {44, 44},   {48, 49},
      {53, 53},   {56, 57},   {59, 74},   {84, 84},   {90, 90},   {95, 95},   {119, 123}, {125, 125},
      {137, 139}, {165, 169}, {173, 174}, {176, 177}, {181, 183}, {186, 193}, {195, 200}, {210, 210},
      {214, 214}, {216, 216}, {220, 221}, {223, 224}, {227, 231}, {241, 241}, {248, 248}};
  std::set<uint32_t> holder;
  for (const auto& r : kHolderRanges)
    for (uint32_t c = r[0]; c <= r[1]; ++c) holder.insert(c);
  // Runs past the last frozen code, 248, and through the gaps. A number in none of the sets, such
  // as 24 or 300, must therefore get an answer that is none of the four kinds compared here.
  for (uint32_t code = 0; code <= 300; ++code) {
    SCOPED_TRACE(code);
    const EngineAnswer answer = EngineCodeAnswer(code);
    // Comparing two truth values fails both ways: when a listed code has lost its answerer and
    // when an unlisted one has gained it.
    EXPECT_EQ(answer == EngineAnswer::kComputer, computer.count(code) == 1);
    EXPECT_EQ(answer == EngineAnswer::kDisk, disk.count(code) == 1);
    EXPECT_EQ(answer == EngineAnswer::kFileSystem, file_system.count(code) == 1);
    // Code 61 answers kFileSystem and passes both this check and the one before. Code 59 answers
    // kHolder, so it is expected here and must be absent from file_system.
    EXPECT_EQ(answer == EngineAnswer::kHolder || answer == EngineAnswer::kFileSystem, holder.count(code) == 1);
    // The machine's disk scan (249) is a setting the disk library keeps.
    EXPECT_EQ(IsBookkeepingCode(code), (code >= 16 && code <= 23) || (code >= 78 && code <= 115) || code == 249);
    // Mode codes are the bookkeeping codes without the run 16 to 23: code 20 is bookkeeping only,
    // while 94 and 249 are both.
    EXPECT_EQ(IsModeCode(code), (code >= 78 && code <= 115) || code == 249);
  }
}

}  // namespace

// The boot-time hand-over, in this order:
//   1. the status file: 1024 zero bytes, kept uncompressed, whose first sector the engine finds on
//      its disk (the model undone to the disks as they are, then redone);
//   2. the script: the journal replayed in check mode, the volumes it depends on refreshed, the
//      replay repeated to prove the queued limits still hold, then written out;
//   3. the executor's registration (the boot-execute list, paging executive kept in memory);
//   4. the names file, then the restart.
// A failure at any point removes the script and the status file and answers its code.
#include "program/boot_time.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/catalog.h"
#include "engine/common/codes.h"
#include "engine/interface/interface.h"
#include "engine/interface/interface_handles.h"
#include "engine/common/types.h"
#include "generic/fs_kind.h"
#include "platform/os/extents.h"

namespace {

constexpr uint32_t kStatusBytes = 1024;

const char16_t kSessionManager[] = u"System\\CurrentControlSet\\Control\\Session Manager";
const char16_t kMemoryManagement[] = u"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
const char16_t kExecutorEntry[] = u"quorvent";

// The names file's keys and the catalog texts they take.
struct name_entry {
  const char* key;
  uint32_t text;
};
constexpr name_entry kNameEntries[] = {
    {"TEXT_ERROR_FDISK_1", 0}, {"TEXT_ERROR_FDISK_1_READ", 2}, {"TEXT_ERROR_FDISK_1_WRITE", 4},
    {"TEXT_ERROR_FDISK_1_SYNC", 3}, {"TEXT_ERROR_FDISK_1_OPERATE", 1}, {"TEXT_ERROR_FDISK_2", 5},
    {"TEXT_ERROR_FDISK_3", 6}, {"TEXT_ERROR_LOAD_CONSISTENCY", 8}, {"TEXT_ERROR_LOAD_FILE_ERROR", 9},
    {"TEXT_ERROR_LOAD_VERSION_ERROR", 17}, {"TEXT_ERROR_LOAD_NO_DISK", 12},
    {"TEXT_ERROR_LOAD_NO_PARTITION", 13}, {"TEXT_ERROR_LOAD_UNEXPECTED_EOF", 15},
    {"TEXT_ERROR_LOAD_OPEN_ERROR", 14}, {"TEXT_ERROR_LOAD_INTERNAL_ERROR", 10},
    {"TEXT_ERROR_LOAD_MEMORY_ERROR", 11}, {"TEXT_ERROR_LOAD_CHECK_ERROR", 7}, {"TEXT_ERROR_LOAD_UNKNOWN", 16},
    {"TEXT_ERROR_RESIZE", 18}, {"TEXT_FS_NONE", 25}, {"TEXT_FS_FAT12", 21}, {"TEXT_FS_FAT16", 22},
    {"TEXT_FS_FAT32", 23}, {"TEXT_FS_NTFS", 26}, {"TEXT_FS_EXT2FS", 19}, {"TEXT_FS_EXT3FS", 20},
    {"TEXT_FS_REISERFS", 27}, {"TEXT_FS_LINUXSWAP", 24}, {"TEXT_GENERAL_END", 28}, {"TEXT_GENERAL_REBOOT", 29},
    {"TEXT_GENERAL_REBOOT_KEY", 30}, {"TEXT_GENERAL_SHUTDOWN", 31}, {"TEXT_GENERAL_TURNOFF", 32},
    {"TEXT_OP_ACTIVE", 33}, {"TEXT_OP_BACKUP_CLOSE", 34}, {"TEXT_OP_BACKUP_DISK", 35},
    {"TEXT_OP_BACKUP_PART", 36}, {"TEXT_OP_CLEAR_DISK", 37}, {"TEXT_OP_CONTEXT_CHANGE", 38},
    {"TEXT_OP_CONTEXT_CONVERT", 39}, {"TEXT_OP_CONTEXT_CONVERT_RESIZE", 40}, {"TEXT_OP_CONTEXT_MOVE", 41},
    {"TEXT_OP_CONTEXT_MOVE_CONVERT", 42}, {"TEXT_OP_CONTEXT_MOVE_NONE", 43},
    {"TEXT_OP_CONTEXT_MOVE_RESIZE", 44}, {"TEXT_OP_CONTEXT_RESIZE", 45}, {"TEXT_OP_COPY", 46},
    {"TEXT_OP_COPY_DISK", 47}, {"TEXT_OP_COPY_MBR", 48}, {"TEXT_OP_COPY_NONE", 49},
    {"TEXT_OP_COPY_RESTORE", 50}, {"TEXT_OP_COPY_RESTORE_DISK", 51}, {"TEXT_OP_COPY_RESTORE_MBR", 52},
    {"TEXT_OP_COPY_RESTORE_NONE", 53}, {"TEXT_OP_CREATE", 54}, {"TEXT_OP_DELETE", 55}, {"TEXT_OP_FORMAT", 56},
    {"TEXT_OP_HIDDEN_HIDE", 57}, {"TEXT_OP_HIDDEN_HIDE_NT", 58}, {"TEXT_OP_HIDDEN_UNHIDE", 59},
    {"TEXT_OP_INDEX", 60}, {"TEXT_OP_LABEL", 61}, {"TEXT_OP_LBA_OFF", 62}, {"TEXT_OP_LBA_ON", 63},
    {"TEXT_OP_LETTER", 64}, {"TEXT_OP_TYPE", 65}, {"TEXT_OP_UNDELETE", 66}, {"TEXT_OP_WIPE_DISK", 67},
    {"TEXT_OP_WIPE_PARTITION", 68}, {"TEXT_OP_WIPE_UNALLOCATED", 69}, {"TEXT_PARAM_TITLE1", 84},
    {"TEXT_PARAM_TITLE2", 85}, {"TEXT_PARAM_ARROW", 70}, {"TEXT_PARAM_DISK", 74}, {"TEXT_PARAM_LETTER", 80},
    {"TEXT_PARAM_TYPE", 86}, {"TEXT_PARAM_TYPE_NEW", 87}, {"TEXT_PARAM_FS", 76}, {"TEXT_PARAM_LABEL", 78},
    {"TEXT_PARAM_LABEL_NEW", 79}, {"TEXT_PARAM_BEGIN", 71}, {"TEXT_PARAM_SIZE", 83},
    {"TEXT_PARAM_CLUSTER", 73}, {"TEXT_PARAM_BLOCK", 72}, {"TEXT_PARAM_FATS", 75}, {"TEXT_PARAM_INODE", 77},
    {"TEXT_PARAM_ROOT", 82}, {"TEXT_PARAM_PASSES", 81}, {"TEXT_PROGRESS_ANALYZE", 88},
    {"TEXT_PROGRESS_COMMIT", 90}, {"TEXT_PROGRESS_CHECK", 89}, {"TEXT_PROGRESS_LETTERS", 91},
    {"TEXT_PROGRESS_LOCK", 92}, {"TEXT_PROGRESS_SYNC", 93},
};

// Writes a whole buffer; a short write marks the stream failed (disk full) so that the caller's
// result turns to 4, and the writing goes on.
void put(o_file* stream, const void* data, size_t length) {
  uint32_t count = 0;
  stream->write(data, static_cast<uint32_t>(length), count);
  if (stream->error == kFileNoError && count != length) stream->fail(kFileDiskFull);
}

void put(o_file* stream, const std::string& text) { put(stream, text.data(), text.size()); }

// An 8-bit file for the set-up's three files.
class stdio_file : public o_file {
 public:
  explicit stdio_file(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) fail(kFileCreateError);
  }
  ~stdio_file() override { close(); }
  void write(const void* buffer, uint32_t length, uint32_t& count) override {
    count = file_ ? static_cast<uint32_t>(std::fwrite(buffer, 1, length, file_)) : 0;
    if (count != length) fail(kFileWriteError);
  }
  // false when the data did not all reach the file.
  bool close() {
    if (!file_) return false;
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) fail(kFileWriteError);
    return ok && error == kFileNoError;
  }
  bool opened() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
};

std::u16string utf16(const std::string& text) {
  FXWString wide = FXWString::fromUTF8(text);
  return std::u16string(reinterpret_cast<const char16_t*>(wide.getBuffer()), static_cast<size_t>(wide.length()));
}

std::vector<uint8_t> bytesOf(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t u : text) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// The status file's first sector on its disk goes to the engine's trace; answers a failure code.
uint32_t traceStatusFile(FXKBootTimeSystem& system, const std::string& path) {
  std::vector<uint8_t> name = bytesOf(system.volumeOf(path) + u'\0');
  EngineCommand(ENGINE_PATH, EngineText(name.data(), name.size()));
  if (EngineQuery(ENGINE_IS_PARTITION) == 0) return kBootTimeWriteFailed;
  uint64_t cluster = 0;
  if (!system.firstCluster(path, &cluster) || cluster > 0xFFFFFFFFu) return kBootTimeWriteFailed;
  EngineCommand(ENGINE_PUSH, ENGINE_CUR_DISK);
  EngineCommand(ENGINE_CUR_DISK, EngineQuery(ENGINE_DISK));
  EngineCommand(ENGINE_TRACE_DISK, EngineQuery(ENGINE_DISK_OBJECT));
  uint64_t sector = uint64_t{EngineQuery(ENGINE_BEGIN)} + cluster * EngineQuery(ENGINE_BLOCK);
  const auto kind = static_cast<int32_t>(EngineQuery(ENGINE_FS));
  if (IsFsKindFat(kind)) {
    // FAT counts clusters from the end of its root directory.
    const uint64_t per_sector = EngineQuery(ENGINE_SECTOR_SIZE) / 32;
    const uint64_t root_sectors = per_sector ? (EngineQuery(ENGINE_ROOT_ENTRIES) + per_sector - 1) / per_sector : 0;
    sector += EngineQuery(ENGINE_BOOT) + uint64_t{EngineQuery(ENGINE_FAT)} * EngineQuery(ENGINE_FATS) + root_sectors;
  }
  EngineCommand(ENGINE_POP, ENGINE_CUR_DISK);
  if (sector > 0xFFFFFFFFu) return kBootTimeWriteFailed;
  EngineCommand(ENGINE_TRACE_SECTOR, static_cast<uint32_t>(sector));
  return kBootTimeOk;
}

uint32_t registerExecutor(FXKBootTimeSystem& system) {
  uint32_t type = 0;
  std::vector<uint8_t> list;
  if (!system.readValue(kSessionManager, u"BootExecute", &type, &list) || type != kRegistryMultiString)
    return kBootTimeNotPrepared;
  appendMultiStringEntry(list, kExecutorEntry);
  if (!system.writeValue(kSessionManager, u"BootExecute", type, list)) return kBootTimeNotPrepared;
  // The executor runs before paging works; the old setting is kept for it to put back.
  std::vector<uint8_t> paging;
  if (system.readValue(kMemoryManagement, u"DisablePagingExecutive", &type, &paging) && type == kRegistryDword &&
      paging == std::vector<uint8_t>(4, 0)) {
    if (system.writeValue(kMemoryManagement, u"KestrinDisablePagingExecutive", kRegistryDword, {0, 0, 0, 0}))
      system.writeValue(kMemoryManagement, u"DisablePagingExecutive", kRegistryDword, {1, 0, 0, 0});
  }
  return kBootTimeOk;
}

class linux_boot_time_system : public FXKBootTimeSystem {
 public:
  std::string directory() override {
    if (const char* dir = std::getenv("TABULON_BOOT_DIR"); dir && *dir) return dir;
    std::string program;
    if (const UChar* path = module_path()) FXWString(path).toUTF8String(program);
    const size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
  }
  // Host paths are not on the engine's disks: no partition holds them.
  std::u16string volumeOf(const std::string& path) override { return utf16(path); }
  bool storeUncompressed(const std::string& path) override { return os::extents().KeepUncompressed(path); }
  bool firstCluster(const std::string& path, uint64_t* cluster) override {
    return os::extents().FirstBlock(path, cluster);
  }
  bool readValue(const std::u16string&, const std::u16string&, uint32_t*, std::vector<uint8_t>*) override {
    return false;
  }
  bool writeValue(const std::u16string&, const std::u16string&, uint32_t, const std::vector<uint8_t>&) override {
    return false;
  }
  bool restart() override { return false; }
};

}  // namespace

FXKBootTimeSystem& linuxBootTimeSystem() {
  static linux_boot_time_system system;
  return system;
}

uint32_t writeOperationScript(o_file* stream) {
  if (!stream) return 1;
  std::string script;
  if (const uint32_t code = EngineBootScript(&script)) return code;
  put(stream, script);
  return stream->error != kFileNoError ? 4 : 0;
}

void writeNameEntry(const char* key, o_file* stream, const FXWString& text) {
  if (!stream) return;
  put(stream, key, std::strlen(key));
  put(stream, "\n\"", 2);
  std::string bytes(static_cast<size_t>(text.length()), ' ');
  for (int32_t i = 0; i < text.length(); ++i)
    if (text.charAt(i) < 128) bytes[static_cast<size_t>(i)] = static_cast<char>(text.charAt(i));
  put(stream, bytes);
  put(stream, "\"\n", 2);
}

void writeNameEntries(o_file* stream, const FXWString& title, const FXWString& shutdown) {
  for (const name_entry& e : kNameEntries) writeNameEntry(e.key, stream, messageText(e.text));
  if (!title.isEmpty()) writeNameEntry("TEXT_VAR_TITLE", stream, title);
  if (!shutdown.isEmpty()) writeNameEntry("TEXT_VAR_SHUTDOWN", stream, shutdown);
}

void appendMultiStringEntry(std::vector<uint8_t>& data, const std::u16string& entry) {
  const size_t units = data.size() / 2;
  auto unit = [&](size_t i) { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
  // The list ends at its first empty string; the new entry goes right after the last one's zero.
  size_t at = 0;
  while (at < units && unit(at) != 0) {
    while (at < units && unit(at) != 0) ++at;
    if (at < units) ++at;  // the entry's terminating zero
  }
  std::vector<uint8_t> insert;
  if (at == units && at > 0 && unit(at - 1) != 0) insert = {0, 0};  // a last entry without its zero
  std::vector<uint8_t> text = bytesOf(entry + u'\0');
  insert.insert(insert.end(), text.begin(), text.end());
  if (at == units) insert.insert(insert.end(), {0, 0});  // the list's closing zero
  data.insert(data.begin() + static_cast<std::ptrdiff_t>(2 * at), insert.begin(), insert.end());
}

uint32_t prepareBootTime(FXKBootTimeSystem& system, const FXWString& title, const FXWString& shutdown) {
  const std::string dir = system.directory();
  const std::string executor = dir + "/quorvent.exe", script = dir + "/quorvent.scr", status = dir + "/quorvent.let",
                    names = dir + "/quorvent.nam";
  uint32_t code = kBootTimeOk;
  if (std::FILE* f = std::fopen(executor.c_str(), "rb"))
    std::fclose(f);
  else
    code = kBootTimeNotPrepared;
  EngineCommand(ENGINE_TRACE_DISK, 0);
  EngineCommand(ENGINE_TRACE_SECTOR, 0);
  bool status_made = false;
  if (code == kBootTimeOk) {
    stdio_file file(status);
    status_made = file.opened();
    const std::vector<uint8_t> zeros(kStatusBytes, 0);
    put(&file, zeros.data(), zeros.size());
    if (!file.close()) code = kBootTimeWriteFailed;
  }
  if (code == kBootTimeOk && !system.storeUncompressed(status)) code = kBootTimeWriteFailed;
  EngineAtScanTables([&] {
    if (code == kBootTimeOk) code = traceStatusFile(system, status);
  });
  bool script_made = false;
  if (code == kBootTimeOk) {
    stdio_file file(script);
    script_made = file.opened();
    if (!script_made) {
      code = kBootTimeWriteFailed;
    } else {
      code = writeOperationScript(&file);
      if (!file.close() && code == kBootTimeOk) code = kBootTimeWriteFailed;
    }
  }
  EngineCommand(ENGINE_TRACE_DISK, 0);
  EngineCommand(ENGINE_TRACE_SECTOR, 0);
  if (code == kBootTimeOk) code = registerExecutor(system);
  if (code == kBootTimeOk) {
    stdio_file file(names);  // the executor shows its built-in texts without it
    if (file.opened()) writeNameEntries(&file, title, shutdown);
    // The files stay for the executor: a restart by hand still runs it.
    return system.restart() ? kBootTimeOk : kBootTimeNoRestart;
  }
  if (script_made) std::remove(script.c_str());
  if (status_made) std::remove(status.c_str());
  return code;
}

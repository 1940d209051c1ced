#pragma once
// The text-taking system services of the application side, in one object: `winApi`.
//
// The desktop program's code asks these services by the names its Windows form uses, with UTF-16
// texts. This system runs one variant, on Linux: each operation converts its texts to UTF-8 at the
// call and gives the service its nearest Linux meaning, answering success and failure the way the
// Windows function does (TRUE/FALSE, a handle or the invalid handle, a count of units, an error
// number). Services that belong to the Windows window system (classes, messages, clipboard, fonts,
// common dialogs, WinHelp, key translation, system metrics) have no meaning under the X11 toolkit
// and answer their failure value: 0, null or FALSE.
//
// The structures below are this system's own, with the field sizes the callers rely on (a found
// file's name of 260 units, its alternate name of 14, ...). Paths are Linux paths: '/' separates.
#include <cstddef>
#include <cstdint>

#include <unicode/umachine.h>

using FXKBool = int32_t;

// A handle from CreateFile, FindFirstFile or CreateToolhelp32Snapshot; kInvalidHandle on failure.
struct FXKHandleObject;
using FXKHandle = FXKHandleObject*;
inline FXKHandle const kInvalidHandle = reinterpret_cast<FXKHandle>(~uintptr_t{0});

// A registry key: kLocalMachineKey (the machine key's root) or one RegOpenKeyEx/RegCreateKeyEx made.
struct FXKKeyObject;
using FXKKey = FXKKeyObject*;
extern FXKKey const kLocalMachineKey;

// Window-system objects: nothing here makes one, so they are only passed through.
using FXKWindow = void*;
using FXKInstance = void*;
using FXKFont = void*;
using FXKDrawContext = void*;
using FXKModule = void*;

namespace winapi {

// Error numbers of the registry operations (the value they return).
enum : int32_t {
  kSuccess = 0,
  kFileNotFound = 2,
  kAccessDenied = 5,
  kInvalidParameter = 87,
  kMoreData = 234,
  kNoMoreItems = 259,
};

// Error numbers of the file operations, as GetLastError answers them after a failing call.
enum : uint32_t {
  kErrorInvalidFunction = 1,
  kErrorPathNotFound = 3,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorGeneralFailure = 31,
  kErrorNotSupported = 50,
  kErrorBadNetworkPath = 53,
  kErrorNotLocked = 158,
  kErrorFileExists = 80,
  kErrorDiskFull = 112,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorInsufficientBuffer = 122,
  kErrorDirNotRoot = 144,
  kErrorDirectoryNotEmpty = 145,
  kErrorBadPathName = 161,
  kErrorNameTooLong = 206,
  kErrorUnrecognizedVolume = 1005,
};

// GetVolumeInformation's file-system flags.
enum : uint32_t { kCaseSensitiveSearch = 0x1, kCasePreservedNames = 0x2, kUnicodeOnDisk = 0x4 };

// DeviceIoControl codes this system answers on a file or device from CreateFile.
enum : uint32_t {
  kIoctlDiskGetDriveGeometry = 0x00070000,  // out: the 24-byte disk geometry
  kIoctlDiskGetLengthInfo = 0x0007405C,     // out: the 64-bit length in bytes
  kFsctlLockVolume = 0x00090018,
  kFsctlUnlockVolume = 0x0009001C,
};
// The disk geometry's media kind for a fixed disk, and its heads and sectors per track where the
// medium has none of its own (an image file): the translated geometry every partitioning tool uses.
inline constexpr uint32_t kFixedMedia = 12;
inline constexpr uint32_t kImageHeads = 255;
inline constexpr uint32_t kImageSectorsPerTrack = 63;

// SetFilePointerEx origins.
enum : uint32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Registry value types kept by the settings file.
enum : uint32_t { kRegString = 1, kRegDword = 4 };
// RegCreateKeyEx dispositions.
enum : uint32_t { kCreatedNewKey = 1, kOpenedExistingKey = 2 };

// File attributes; kInvalidAttributes is GetFileAttributes' failure.
enum : uint32_t {
  kAttributeReadOnly = 0x1,
  kAttributeHidden = 0x2,
  kAttributeDirectory = 0x10,
  kAttributeDevice = 0x40,
  kAttributeNormal = 0x80,
  kInvalidAttributes = 0xFFFFFFFF,
};

// CreateFile access and dispositions.
enum : uint32_t {
  kGenericRead = 0x80000000u,
  kGenericWrite = 0x40000000u,
  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kOpenAlways = 4,
  kTruncateExisting = 5,
};

// GetDriveType answers.
enum : uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamDisk = 6,
};

// Locales and GetLocaleInfo items.
enum : uint32_t {
  kUserDefaultLocale = 0x0400,
  kSystemDefaultLocale = 0x0800,
  kLocaleList = 0x0C,
  kLocaleDecimal = 0x0E,
  kLocaleThousand = 0x0F,
  kLocaleDate = 0x1D,
  kLocaleTime = 0x1E,
  kLocaleShortDate = 0x1F,
  kLocaleLongDate = 0x20,
  kLocaleLanguageCode = 0x59,
  kLocaleCountryCode = 0x5A,
  kLocaleTimeFormat = 0x1003,
};
// GetDateFormat and GetTimeFormat flags.
enum : uint32_t {
  kDateShort = 0x1,
  kDateLong = 0x2,
  kTimeNoMinutesOrSeconds = 0x1,
  kTimeNoSeconds = 0x2,
  kTimeNoMarker = 0x4,
  kTimeForce24Hour = 0x8,
};

// CreateToolhelp32Snapshot contents.
enum : uint32_t { kSnapProcesses = 0x2, kSnapModules = 0x8 };

// ShellExecute answers: above 32 is success.
enum : intptr_t { kShellFileNotFound = 2, kShellPathNotFound = 3, kShellNoAssociation = 31, kShellStarted = 42 };

// VkKeyScan's answer when no key gives the character.
inline constexpr int16_t kNoKey = -1;

}  // namespace winapi

// 100-nanosecond intervals since 1601-01-01 UTC, as two 32-bit halves.
struct FXKFileTime {
  uint32_t low = 0, high = 0;
};

struct FXKFindData {
  uint32_t attributes;
  FXKFileTime creationTime, lastAccessTime, lastWriteTime;
  uint32_t sizeHigh, sizeLow;
  uint32_t reserved0, reserved1;
  UChar fileName[260];
  UChar alternateName[14];
};

struct FXKSystemTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

struct FXKProcessEntry {
  uint32_t size;  // the caller sets sizeof(FXKProcessEntry)
  uint32_t usage, processId;
  uintptr_t defaultHeapId;
  uint32_t moduleId, threads, parentProcessId;
  int32_t priorityBase;
  uint32_t flags;
  UChar exeFile[260];
};

struct FXKModuleEntry {
  uint32_t size;  // the caller sets sizeof(FXKModuleEntry)
  uint32_t moduleId, processId, globalUsage, processUsage;
  uint8_t* baseAddress;
  uint32_t baseSize;
  FXKModule module;
  UChar moduleName[256];
  UChar exePath[260];
};

struct FXKFontDescription {
  int32_t height, width, escapement, orientation, weight;
  uint8_t italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily;
  UChar faceName[32];
};

struct FXKTextMetrics {
  int32_t height, ascent, descent, internalLeading, externalLeading, averageCharWidth, maxCharWidth, weight,
      overhang, aspectX, aspectY;
  UChar firstChar, lastChar, defaultChar, breakChar;
  uint8_t italic, underlined, struckOut, pitchAndFamily, charSet;
};
using FXKFontCallback = int32_t (*)(const FXKFontDescription* font, const FXKTextMetrics* metrics, uint32_t type,
                                    intptr_t data);

struct FXKFileInfo {
  void* icon;
  int32_t iconIndex;
  uint32_t attributes;
  UChar displayName[260];
  UChar typeName[80];
};

struct FXKStartupInfo {
  uint32_t size;
  UChar* reserved;
  UChar* desktop;
  UChar* title;
  uint32_t x, y, width, height, columns, rows, fillAttribute, flags;
  uint16_t showWindow, reserved2;
  uint8_t* reserved3;
  FXKHandle standardInput, standardOutput, standardError;
};

struct FXKProcessInformation {
  FXKHandle process, thread;
  uint32_t processId, threadId;
};

struct FXKWindowClass {
  uint32_t size, style;
  void* windowProcedure;
  int32_t classExtra, windowExtra;
  FXKInstance instance;
  void *icon, *cursor, *background;
  const UChar* menuName;
  const UChar* className;  // a text, or an atom (a value up to 0xFFFF)
  void* smallIcon;
};

struct FXKMessage {
  FXKWindow window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  uint32_t time;
  int32_t x, y;
};

struct FXKOpenFileName {
  uint32_t size;
  FXKWindow owner;
  FXKInstance instance;
  const UChar* filter;  // pairs of texts, each NUL-terminated, the list ended by a second NUL
  UChar* customFilter;
  uint32_t customFilterUnits, filterIndex;
  UChar* file;
  uint32_t fileUnits;
  UChar* fileTitle;
  uint32_t fileTitleUnits;
  const UChar* initialDirectory;
  const UChar* title;
  uint32_t flags;
  uint16_t fileOffset, extensionOffset;
  const UChar* defaultExtension;
  intptr_t customData;
  void* hook;
  const UChar* templateName;
};

class FXKWinApi {
 public:
  constexpr FXKWinApi() = default;
  FXKWinApi(const FXKWinApi&) = delete;
  FXKWinApi& operator=(const FXKWinApi&) = delete;
  virtual ~FXKWinApi();

  // Window system: no meaning under the X11 toolkit.
  virtual uint16_t RegisterClassEx(const FXKWindowClass* windowClass);
  virtual intptr_t DefWindowProc(FXKWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual int32_t GetWindowLong(FXKWindow window, int32_t index);
  virtual int32_t SetWindowLong(FXKWindow window, int32_t index, int32_t value);
  virtual intptr_t SendMessage(FXKWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual FXKBool SendNotifyMessage(FXKWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual FXKBool PostMessage(FXKWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  virtual FXKWindow CreateDialogIndirectParam(FXKInstance instance, const void* dialogTemplate, FXKWindow parent,
                                              void* dialogProcedure, intptr_t initParam);
  virtual FXKBool PeekMessage(FXKMessage* message, FXKWindow window, uint32_t first, uint32_t last, uint32_t remove);
  virtual intptr_t DispatchMessage(const FXKMessage* message);
  virtual uint32_t RegisterClipboardFormat(const UChar* name);
  virtual int32_t GetClipboardFormatName(uint32_t format, UChar* name, int32_t units);

  // Files and directories. A find handle names entries of one directory whose names match the
  // pattern's last component ('*' any run, '?' one unit; "*.*" matches every name); "." and ".."
  // are listed as the system lists them. Matching keeps the file system's case.
  virtual FXKBool FindNextFile(FXKHandle find, FXKFindData* data);
  virtual FXKHandle FindFirstFile(const UChar* pattern, FXKFindData* data);
  // Units written without the NUL, or the size needed with the NUL when `units` is too small.
  virtual uint32_t GetCurrentDirectory(uint32_t units, UChar* buffer);
  virtual FXKBool SetCurrentDirectory(const UChar* path);
  virtual FXKHandle CreateFile(const UChar* name, uint32_t access, uint32_t share, void* security,
                               uint32_t disposition, uint32_t flags, FXKHandle templateFile);
  // The one root "/" ("/" NUL NUL): the units written without the last NUL, or the size needed.
  virtual uint32_t GetLogicalDriveStrings(uint32_t units, UChar* buffer);
  // The kind of the drive whose root directory `root` names (ending in "/"; the top of a mounted
  // file system): remote for a network file system, RAM disk for tmpfs and ramfs, CD-ROM for a
  // file system on an optical drive, removable for one on a disk flagged removable (a USB stick),
  // fixed for any other; or, for a path naming a block device, the kind of that device. Anything
  // else (a directory below a file system's top, a path that is not there): no root directory.
  virtual uint32_t GetDriveType(const UChar* root);
  // The volume `root` names: a root directory (the top of a mounted file system, read from the block
  // device it was mounted from; none: ERROR_NOT_SUPPORTED; any other directory: ERROR_DIR_NOT_ROOT),
  // or an image file or a device holding one volume (without a medium: ERROR_NOT_READY), read for
  // its FAT, ext2-family, NTFS or ReiserFS file system (another kind, or fields that do not hold
  // together: ERROR_UNRECOGNIZED_VOLUME). GetDiskFreeSpace gives a root directory's counts from the
  // file system and its sector size from the device's description (512 without a device).
  virtual FXKBool GetVolumeInformation(const UChar* root, UChar* label, uint32_t labelUnits, uint32_t* serial,
                                       uint32_t* maxComponent, uint32_t* flags, UChar* fileSystem,
                                       uint32_t fileSystemUnits);
  virtual FXKBool GetDiskFreeSpace(const UChar* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                                   uint32_t* freeClusters, uint32_t* totalClusters);
  virtual uint32_t GetSystemDirectory(UChar* buffer, uint32_t units);
  virtual uint32_t GetWindowsDirectory(UChar* buffer, uint32_t units);
  // Linux keeps one name per file: the short name is the path itself, which must exist.
  virtual uint32_t GetShortPathName(const UChar* longPath, UChar* shortPath, uint32_t units);
  virtual FXKBool CreateDirectory(const UChar* path, void* security);
  virtual FXKBool RemoveDirectory(const UChar* path);
  virtual uint32_t GetFileAttributes(const UChar* name);
  virtual FXKBool DeleteFile(const UChar* name);
  // The copy is written beside the target and renamed over it, so a failed copy leaves the target
  // as it was.
  virtual FXKBool CopyFile(const UChar* existing, const UChar* target, FXKBool failIfExists);
  // Never replaces an existing target; a file (not a directory) moves across file systems.
  virtual FXKBool MoveFile(const UChar* existing, const UChar* target);
  // Made absolute from the current directory; "." and ".." resolved by name, not through links.
  // `filePart` points into `buffer` at the last component (null when the path ends with '/').
  virtual uint32_t GetFullPathName(const UChar* name, uint32_t units, UChar* buffer, UChar** filePart);

  virtual FXKBool SetWindowText(FXKWindow window, const UChar* text);
  // Written to standard error.
  virtual void OutputDebugString(const UChar* text);

  // The machine key lives in the machine settings file (see app/machine_registry.h): each key path
  // below the root is a section, each value an entry. Strings are kept as text; a DWORD as
  // "dword:" and eight hex digits. A key holds values only while it has some: the file keeps no
  // empty section.
  virtual int32_t RegOpenKeyEx(FXKKey key, const UChar* subKey, uint32_t options, uint32_t access, FXKKey* result);
  virtual int32_t RegCreateKeyEx(FXKKey key, const UChar* subKey, uint32_t reserved, const UChar* keyClass,
                                 uint32_t options, uint32_t access, void* security, FXKKey* result,
                                 uint32_t* disposition);
  virtual int32_t RegEnumKeyEx(FXKKey key, uint32_t index, UChar* name, uint32_t* nameUnits, uint32_t* reserved,
                               UChar* keyClass, uint32_t* classUnits, FXKFileTime* lastWrite);
  virtual int32_t RegEnumValue(FXKKey key, uint32_t index, UChar* name, uint32_t* nameUnits, uint32_t* reserved,
                               uint32_t* type, uint8_t* data, uint32_t* bytes);
  virtual int32_t RegDeleteKey(FXKKey key, const UChar* subKey);
  virtual int32_t RegSetValueEx(FXKKey key, const UChar* name, uint32_t reserved, uint32_t type, const uint8_t* data,
                                uint32_t bytes);
  virtual int32_t RegQueryValueEx(FXKKey key, const UChar* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                                  uint32_t* bytes);
  virtual int32_t RegDeleteValue(FXKKey key, const UChar* name);

  virtual FXKBool SystemParametersInfo(uint32_t action, uint32_t uiParam, void* data, uint32_t flags);
  virtual FXKFont CreateFontIndirect(const FXKFontDescription* font);
  virtual FXKBool GetTextMetrics(FXKDrawContext context, FXKTextMetrics* metrics);
  virtual int32_t EnumFontFamiliesEx(FXKDrawContext context, FXKFontDescription* font, FXKFontCallback callback,
                                     intptr_t data, uint32_t flags);
  // %NAME% from the environment; an unknown name stays as written. Answers the units needed with the
  // NUL (written only when they fit), 0 on failure.
  virtual uint32_t ExpandEnvironmentStrings(const UChar* source, UChar* buffer, uint32_t units);
  virtual FXKBool GetOpenFileName(FXKOpenFileName* dialog);
  virtual FXKBool GetSaveFileName(FXKOpenFileName* dialog);
  virtual int16_t VkKeyScan(UChar character);
  virtual int16_t VkKeyScanEx(UChar character, void* layout);
  virtual FXKBool WinHelp(FXKWindow window, const UChar* helpFile, uint32_t command, uintptr_t data);
  // Windows libraries cannot be loaded: null.
  virtual FXKModule LoadLibrary(const UChar* name);
  // No caller starts a process through this layer: FALSE.
  virtual FXKBool CreateProcess(const UChar* application, UChar* commandLine, void* processSecurity,
                                void* threadSecurity, FXKBool inheritHandles, uint32_t flags, void* environment,
                                const UChar* directory, FXKStartupInfo* startup, FXKProcessInformation* result);
  // The structure's size and nothing more: no window and no redirected handles.
  virtual void GetStartupInfo(FXKStartupInfo* startup);
  // Through ICU. Units written with the NUL; with `units` 0 the size needed; 0 on failure.
  virtual int32_t GetLocaleInfo(uint32_t locale, uint32_t item, UChar* data, int32_t units);
  // `time` null: now. `format` null: the locale's; else a picture of h hh H HH m mm s ss t tt and
  // 'quoted text'. Units written with the NUL; with `units` 0 the size needed; 0 on failure.
  virtual int32_t GetTimeFormat(uint32_t locale, uint32_t flags, const FXKSystemTime* time, const UChar* format,
                                UChar* buffer, int32_t units);
  // As GetTimeFormat, with the pictures d dd ddd dddd M MM MMM MMMM y yy yyyy.
  virtual int32_t GetDateFormat(uint32_t locale, uint32_t flags, const FXKSystemTime* date, const UChar* format,
                                UChar* buffer, int32_t units);
  // "open" (or null) and "explore": an executable path runs with `parameters` as its one argument;
  // anything else is handed to the desktop's opener (xdg-open) as its one argument. No shell ever
  // reads a text. `directory`, when given, must exist. Above 32 when started.
  virtual FXKInstance ShellExecute(FXKWindow window, const UChar* operation, const UChar* file,
                                   const UChar* parameters, const UChar* directory, int32_t show);
  virtual uintptr_t SHGetFileInfo(const UChar* path, uint32_t attributes, FXKFileInfo* info, uint32_t infoBytes,
                                  uint32_t flags);
  virtual FXKBool SHGetPathFromIDList(const void* itemList, UChar* path);
  // Over /proc: the snapshot's processes in order of process id.
  virtual FXKBool Process32First(FXKHandle snapshot, FXKProcessEntry* entry);
  virtual FXKBool Process32Next(FXKHandle snapshot, FXKProcessEntry* entry);
  // The process's executable, mapped where /proc/<pid>/maps shows it first.
  virtual FXKBool Module32First(FXKHandle snapshot, FXKModuleEntry* entry);
  virtual uint32_t GetFileVersionInfoSize(const UChar* name, uint32_t* handle);
  virtual FXKBool GetFileVersionInfo(const UChar* name, uint32_t handle, uint32_t bytes, void* data);
  virtual FXKBool VerQueryValue(const void* block, const UChar* subBlock, void** value, uint32_t* bytes);
  virtual int32_t ToUnicode(uint32_t virtualKey, uint32_t scanCode, const uint8_t* keyState, UChar* buffer,
                            int32_t units, uint32_t flags, uint32_t codePage);

  // The companions the Windows callers take from outside the text functions, needed here to end what
  // the operations above begin.
  static FXKBool FindClose(FXKHandle find);
  FXKHandle CreateToolhelp32Snapshot(uint32_t contents, uint32_t processId);
  // Closes a file from CreateFile or a snapshot.
  static FXKBool CloseHandle(FXKHandle handle);
  int32_t RegCloseKey(FXKKey key);
  // The descriptor behind a CreateFile handle, -1 for any other.
  static int fileDescriptor(FXKHandle handle);

  // The file calls that take no text, static so that a file closed during the program's exit, after
  // `winApi` is gone, still closes. ReadFile and WriteFile move the whole length unless the data
  // end or the medium fails; a write that fails after moving some bytes answers TRUE with the count
  // that went, one that moved nothing answers FALSE.
  static FXKBool ReadFile(FXKHandle file, void* buffer, uint32_t bytes, uint32_t* read, void* overlapped);
  static FXKBool WriteFile(FXKHandle file, const void* buffer, uint32_t bytes, uint32_t* written, void* overlapped);
  static FXKBool SetFilePointerEx(FXKHandle file, int64_t distance, int64_t* position, uint32_t origin);
  static FXKBool FlushFileBuffers(FXKHandle file);
  // Ends the file at its current position.
  static FXKBool SetEndOfFile(FXKHandle file);
  // The device-control requests above, on the file or device `device` reads: its length; its
  // geometry (a device's sector size, 512 for an image file); a volume lock that holds against every
  // other handle's lock until unlocked or closed (a second lock: ERROR_ACCESS_DENIED; unlocking what
  // is not locked: ERROR_NOT_LOCKED). Any other code answers ERROR_INVALID_FUNCTION, as a device
  // does for a request it does not know; an output too small for the answer ERROR_INSUFFICIENT_BUFFER.
  static FXKBool DeviceIoControl(FXKHandle device, uint32_t code, const void* input, uint32_t inputSize, void* output,
                                 uint32_t outputSize, uint32_t* returned, void* overlapped);
  // Bytes free to this user, the medium's size and its free bytes, of the file system holding `path`.
  static FXKBool GetDiskFreeSpaceEx(const UChar* path, uint64_t* available, uint64_t* total, uint64_t* free);
  // The root directory of the volume `path` (absolute) lies on: the top of the mounted file system
  // holding it, ending in "/", links on the way followed; a path not made yet lies on the volume of
  // its nearest parent that is there. FALSE when `units` cannot hold the answer with its NUL.
  static FXKBool GetVolumePathName(const UChar* path, UChar* buffer, uint32_t units);
  // The error number of this thread's last failing file call (CreateFile, the find calls, DeleteFile,
  // MoveFile, CreateDirectory, RemoveDirectory and the calls above).
  static uint32_t GetLastError();
  static void SetLastError(uint32_t error);

  // This system's own: whether `path`, absolute and without "." or ".." components, stays inside
  // the directory `root` when every symbolic link on the way is followed (the last component's only
  // with `followLast`). A link that leads out, or one that leads nowhere, answers FALSE (access
  // denied); a component that does not exist yet ends the walk with TRUE, since nothing past it can
  // lead anywhere.
  static FXKBool PathStaysWithin(const UChar* root, const UChar* path, FXKBool followLast);
};

// The process-wide object, made during static initialisation.
extern FXKWinApi* const winApi;

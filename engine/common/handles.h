#pragma once
// Handles: how texts and engine objects cross the 32-bit interface on a 64-bit machine. The
// table is one for every kind, so a handle names one thing whatever its kind; the interface adds
// the kinds of the disk model over it (engine/interface/interface_handles.h).
//
// Every value of EngineQuery and EngineCommand is one 32-bit word. A word never carries a
// pointer: texts (labels, step names, paths, disk model and system name, error texts, serial
// numbers) and objects (holders, disks) are named by handles that the engine itself issued,
// and the engine looks every handle up in its own tables before it uses it. An unknown, stale
// or wrong-kind handle reads as "none"; nothing a caller sends is ever dereferenced.
//
// Texts come in four lifetimes:
// - answered: a query's text; kept for the 16 newest answers, so it stays readable at least
//   until the next engine call, as the interface promises;
// - given: bytes the caller hands over with EngineText for one command (a label buffer, a
//   path); the command that takes it frees it, or a journal record keeps it;
// - owned: held by a journal record, a value-stack node or the runner, freed with them;
// - names: step names from EngineStepName, interned once per distinct text for the process.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// An object a caller hands to the engine for one command (an archive reader, a backup writer).
// The command owns it from then on.
class outside_object {
 public:
  virtual ~outside_object() = default;
};

// Hands bytes to the engine: a copy is made and named by the handle returned.
uint32_t EngineText(const void* bytes, size_t length);
// The handle of a step name (ENGINE_OP_MARK's value); the same text gives the same handle.
uint32_t EngineStepName(std::u16string_view name);
// The bytes of any live text handle, or null (and length 0) for an unknown one.
const void* EngineTextBytes(uint32_t handle, size_t* length);
// The wide text of a step-name handle, or null.
const char16_t* EngineStepNameText(uint32_t handle);

// Hands an outside object (an archive reader, a backup writer) to the engine for one command,
// which takes it over; until then the engine keeps it.
uint32_t EngineObject(std::unique_ptr<outside_object> object);

// Engine side.
// The object a handle names, taken out of the table (null for any other handle).
std::unique_ptr<outside_object> TakeObject(uint32_t handle);
uint32_t AnswerText(const void* bytes, size_t length);
uint32_t AnswerText(const std::string& text);     // 8-bit text, NUL included
uint32_t AnswerText(const std::u16string& text);  // wide text, NUL included
// A text for a new owner (a journal record, a stack node, the runner): a given text becomes
// owned and keeps its handle; any other live text is copied. 0 when the handle is no text.
uint32_t TakeText(uint32_t handle);
// Whether the handle is a text that a caller gave and nobody took yet.
bool IsGivenText(uint32_t handle);
// An owned copy of any live text; 0 for an unknown handle.
uint32_t CopyTextOwned(uint32_t handle);
// Frees a given or owned text (answers and names are left alone).
void ReleaseHandle(uint32_t handle);

// The kinds of engine object a handle names. The pointer is kept to be compared, never followed:
// whoever resolves a handle finds the object among the live ones first.
enum class handle_object : uint8_t { holder, disk };
// The handle of object (the same one while the object keeps it), 0 for null.
uint32_t ObjectHandle(handle_object kind, const void* object);
// The pointer a handle of that kind was made for, or null.
const void* HandleObject(uint32_t handle, handle_object kind);
void ResetHandles();

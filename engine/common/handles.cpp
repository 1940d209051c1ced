/*
 * Issues 32-bit handles from one counter and keeps what they name in one table, where an entry's
 * kind decides who may read, take or free it. Side structures hold what the table cannot tell: the
 * age order of answered and given texts, the lookup from a step name or object pointer back to its
 * handle, and the ownership of outside objects. A text usually enters as given and turns owned
 * when a command takes it. Nothing here locks, so callers must serialise their calls.
 */
#include "engine/common/handles.h"
#include "engine/common/handle_table.h"

#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

namespace handle_table {

std::unordered_map<uint32_t, entry> table;

}  // namespace handle_table

namespace {

using handle_table::entry;
using handle_table::life;
using handle_table::table;

constexpr size_t kAnswerRing = 16;
// Given texts are taken by the very next command; a caller that never sends it leaks nothing
// beyond this many.
constexpr size_t kGivenLimit = 64;

std::deque<uint32_t> answers;
std::deque<uint32_t> given_order;
std::unordered_map<std::u16string, uint32_t> names;
std::unordered_map<const void*, uint32_t> objects;
std::unordered_map<uint32_t, std::unique_ptr<outside_object>> outside;
uint32_t counter = 0;

uint32_t NewHandle() {
  // After 4294967295 the counter wraps to 0, which is skipped because it means "none"; numbers
  // still in the table are passed over too.
  do {
    ++counter;
  } while (counter == 0 || table.count(counter));
  return counter;
}

entry* Find(uint32_t handle) {
  auto it = table.find(handle);
  return it == table.end() ? nullptr : &it->second;
}

uint32_t Store(life kind, const void* bytes, size_t length) {
  uint32_t h = NewHandle();
  entry e{kind, {}, nullptr};
  if (bytes && length) e.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  table.emplace(h, std::move(e));
  return h;
}

void Forget(uint32_t handle) {
  table.erase(handle);
}

uint32_t ObjectHandleOf(life kind, const void* object) {
  if (!object) return 0;
  auto it = objects.find(object);
  if (it != objects.end()) {
    entry* e = Find(it->second);
    // An address may come back as another kind of object. The old handle is then dropped and a new
    // one issued, so a stale holder handle cannot name a disk.
    if (e && e->kind == kind) return it->second;
    Forget(it->second);
  }
  uint32_t h = NewHandle();
  table.emplace(h, entry{kind, {}, object});
  objects[object] = h;
  return h;
}

}  // namespace

uint32_t EngineText(const void* bytes, size_t length) {
  uint32_t h = Store(life::given, bytes, length);
  given_order.push_back(h);
  while (given_order.size() > kGivenLimit) {
    entry* e = Find(given_order.front());
    // The queue also lists handles that were taken or freed since. Only a text still given is
    // dropped, so one that became owned survives when the 65th entry pushes it out.
    if (e && e->kind == life::given) Forget(given_order.front());
    given_order.pop_front();
  }
  return h;
}

uint32_t EngineObject(std::unique_ptr<outside_object> object) {
  if (!object) return 0;
  const uint32_t h = NewHandle();
  // The table records only the raw pointer; ownership sits in the second map under the same
  // handle, so both entries must come and go together.
  table.emplace(h, entry{life::outside, {}, object.get()});
  outside.emplace(h, std::move(object));
  return h;
}

std::unique_ptr<outside_object> TakeObject(uint32_t handle) {
  auto it = outside.find(handle);
  if (it == outside.end()) return nullptr;
  std::unique_ptr<outside_object> object = std::move(it->second);
  outside.erase(it);
  Forget(handle);
  return object;
}

uint32_t EngineStepName(std::u16string_view name) {
  std::u16string key(name);
  auto it = names.find(key);
  if (it != names.end()) return it->second;
  std::u16string stored = key;
  // The key stays without the terminator, while the stored bytes get one so they can be read as a
  // C string: "ab" takes 6 bytes.
  stored.push_back(u'\0');
  uint32_t h = Store(life::name, stored.data(), stored.size() * sizeof(char16_t));
  names.emplace(std::move(key), h);
  return h;
}

const void* EngineTextBytes(uint32_t handle, size_t* length) {
  entry* e = Find(handle);
  if (!e || e->kind == life::holder || e->kind == life::disk || e->kind == life::outside) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = e->bytes.size();
  // The pointer reaches into the entry itself and is good only until that entry is erased.
  return e->bytes.data();
}

const char16_t* EngineStepNameText(uint32_t handle) {
  entry* e = Find(handle);
  if (!e || e->kind != life::name) return nullptr;
  return reinterpret_cast<const char16_t*>(e->bytes.data());
}

uint32_t AnswerText(const void* bytes, size_t length) {
  uint32_t h = Store(life::answered, bytes, length);
  answers.push_back(h);
  while (answers.size() > kAnswerRing) {
    Forget(answers.front());
    answers.pop_front();
  }
  return h;
}

uint32_t AnswerText(const std::string& text) { return AnswerText(text.c_str(), text.size() + 1); }

uint32_t AnswerText(const std::u16string& text) {
  return AnswerText(text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

uint32_t TakeText(uint32_t handle) {
  entry* e = Find(handle);
  if (e && e->kind == life::given) {
    // Only the kind changes, so the handle and its bytes stay where they are.
    e->kind = life::owned;
    return handle;
  }
  return CopyTextOwned(handle);
}

bool IsGivenText(uint32_t handle) {
  entry* e = Find(handle);
  return e && e->kind == life::given;
}

uint32_t CopyTextOwned(uint32_t handle) {
  entry* e = Find(handle);
  if (!e || e->kind == life::holder || e->kind == life::disk || e->kind == life::outside) return 0;
  std::vector<uint8_t> copy = e->bytes;
  return Store(life::owned, copy.data(), copy.size());
}

void ReleaseHandle(uint32_t handle) {
  entry* e = Find(handle);
  if (e && (e->kind == life::given || e->kind == life::owned)) Forget(handle);
}

uint32_t ObjectHandle(handle_object kind, const void* object) {
  return ObjectHandleOf(kind == handle_object::holder ? life::holder : life::disk, object);
}

const void* HandleObject(uint32_t handle, handle_object kind) {
  entry* e = Find(handle);
  if (!e || e->kind != (kind == handle_object::holder ? life::holder : life::disk)) return nullptr;
  return e->object;
}

void ResetHandles() {
  table.clear();
  answers.clear();
  given_order.clear();
  names.clear();
  objects.clear();
  outside.clear();
  // Numbering starts over, so a handle kept from before the reset may later name something else.
  counter = 0;
}

#include "engine/interface/value_stack.h"

#include <vector>

#include "engine/common/codes.h"
#include "engine/interface/apply_command.h"
#include "engine/common/context.h"
#include "engine/interface/interface.h"

namespace {
std::vector<value_node> stack;  // back() is the top

void FreeNode(const value_node& node) {
  if (node.code == ENGINE_LABEL) ReleaseHandle(node.value);
}
}  // namespace

void PushValue(uint32_t code) {
  value_node node{static_cast<int32_t>(code), 0};
  if (code != ENGINE_STACK_MARK) {
    node.value = EngineQuery(code);
    // The label answer is a short-lived text; the node keeps its own copy.
    if (code == ENGINE_LABEL) node.value = CopyTextOwned(node.value);
  }
  stack.push_back(node);
}

bool PopValue(uint32_t code, uint32_t* restored) {
  engine_state& st = EngineState();
  if (restored) *restored = code;
  if (code == ENGINE_STACK_MARK) {
    for (;;) {
      if (stack.empty()) {
        st.error = kEngineStackEmpty;
        return false;
      }
      if (stack.back().code == ENGINE_STACK_MARK) break;
      ApplyCommand(ENGINE_POP, 0);
    }
    stack.pop_back();
    return true;
  }
  if (stack.empty()) {
    st.error = kEngineStackEmpty;
    return false;
  }
  // Off the stack before the restore runs, so a restore can never see its own node.
  value_node node = stack.back();
  stack.pop_back();
  uint32_t target = code == 0 ? static_cast<uint32_t>(node.code) : code;
  if (restored) *restored = target;
  if (target != ENGINE_STACK_MARK) {
    // Under the lock the pop command holds.
    if (IsModeCode(target)) {
      ApplyCommand(target, node.value);
    } else {
      // The restore itself is never recorded; the pop is, when the journal rule allows.
      uint32_t saved_tmp = EngineQuery(ENGINE_TMP);
      ApplyCommand(ENGINE_TMP, 1);
      ApplyCommand(target, node.value);
      ApplyCommand(ENGINE_TMP, saved_tmp);
    }
  }
  FreeNode(node);
  return true;
}

void PushSortSettings() {
  static constexpr uint32_t kSaved[] = {ENGINE_STACK_MARK,    ENGINE_SORT_ADVANCED, ENGINE_SORT_DESCENDING,
                                        ENGINE_SORT_DISK,     ENGINE_SORT_LETTERS,  ENGINE_SORT_METHOD,
                                        ENGINE_SORT_NUMBER,   ENGINE_SORT_NUMBERS,  ENGINE_SORT_SKIPFREE};
  for (uint32_t code : kSaved) PushValue(code);
}

uint32_t StackLength() { return static_cast<uint32_t>(stack.size()); }

void FreeValueStack() {
  for (const value_node& node : stack) FreeNode(node);
  stack.clear();
}

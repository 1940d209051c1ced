/*
 * Copies and frees whole table trees. Both walks use their own stack instead of recursion, so a
 * long chain of levels does not use up the call stack. The copies are not put into the disk's
 * holder list.
 */
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/volume.h"

namespace {

table_holder* CopyLevel(const table_holder* s, table_holder* parent, stddisk* target) {
  auto* t = new table_holder(s->start);
  t->length = s->length;
  t->index = s->index;
  t->parent = parent;
  t->disk = target;
  t->flags = s->flags;
  t->loaded = s->loaded;
  for (int i = 0; i < 4; ++i) {
    t->entries[i] = s->entries[i];
    // The entry's bytes are kept, but its target still points into the source tree; CloneTree
    // fills in the copy's own.
    t->entries[i].target = nullptr;
  }
  return t;
}

// A lone holder in the list has no neighbours, hence the test against the first pointer. Holders
// in no list, such as cloned ones, are left alone.
void Unlink(holder* h) {
  if (h->disk && (h->prev || h->next || h->disk->holders_first == h)) UnlinkHolder(HolderList(h->disk), h);
}

}  // namespace

table_holder* CloneTree(const table_holder* root, stddisk* target) {
  if (!root) return nullptr;
  const bool same_disk = root->disk == target;
  table_holder* copy_root = CopyLevel(root, nullptr, target);
  // Levels in the walk's order: a level's partitions, then the levels below it, depth first.
  std::vector<std::pair<const table_holder*, table_holder*>> stack{{root, copy_root}};
  while (!stack.empty()) {
    auto [src, copy] = stack.back();
    stack.pop_back();
    for (int i = 0; i < 4; ++i) {
      const holder* s = src->entries[i].target;
      if (!s || !s->IsPartition()) continue;
      // On another disk the partition needs a new id, and its volume is not cloned.
      auto* p = new partition_holder(s->start, s->length, same_disk ? s->GetId() : NextOperationId());
      p->index = s->index;
      p->parent = copy;
      p->disk = target;
      p->flags = s->flags;
      if (same_disk && s->GetVolume()) p->AttachVolume(s->GetVolume()->Clone());
      copy->entries[i].target = p;
    }
    // Pushed in reverse so that the lowest entry is popped first.
    for (int i = 3; i >= 0; --i) {
      const holder* s = src->entries[i].target;
      if (!s || !s->IsTable()) continue;
      auto* level = static_cast<const table_holder*>(s);
      table_holder* c = CopyLevel(level, copy, target);
      copy->entries[i].target = c;
      stack.push_back({level, c});
    }
  }
  return copy_root;
}

void FreeTree(table_holder* root) {
  if (!root) return;
  std::vector<table_holder*> stack{root};
  while (!stack.empty()) {
    table_holder* t = stack.back();
    stack.pop_back();
    for (table_entry& e : t->entries) {
      holder* h = e.target;
      e.target = nullptr;
      if (!h) continue;
      if (h->IsTable()) {
        // Lower levels are saved on the stack before their parent is deleted below.
        stack.push_back(static_cast<table_holder*>(h));
      } else {
        Unlink(h);
        delete h;
      }
    }
    Unlink(t);
    delete t;
  }
}

#pragma once
// Doubly linked lists whose nodes carry their own next and prev pointers, held by first and last
// pointers (holders, journal records, pending operations, computers, disks).

// Takes node out of the list; a node that is not linked is left alone. Answers whether it was.
template <typename Node>
bool UnlinkNode(Node*& first, Node*& last, Node* node) {
  if (!(node->prev || node->next || first == node)) return false;
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    first = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    last = node->prev;
  }
  node->prev = node->next = nullptr;
  return true;
}

// Links node after position (at the front when position is null).
template <typename Node>
void LinkNodeAfter(Node*& first, Node*& last, Node* position, Node* node) {
  node->prev = position;
  node->next = position ? position->next : first;
  if (node->next) {
    node->next->prev = node;
  } else {
    last = node;
  }
  if (position) {
    position->next = node;
  } else {
    first = node;
  }
}
